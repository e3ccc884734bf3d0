// arcinspect: one report line for the header block of every file named on
// the command line.

#include <cerrno>

#include "output/output.h"
#include "platform/platform.h"
#include "report/report.h"

// Every argument is a file name, so there is no --version: `strings` and
// `what` find the version here.
[[gnu::used]] static const char version_ident[] = "@(#)arcinspect " ARCINSPECT_VERSION;

int main(int argc, char** argv)
{
    using namespace arcinspect;

    // Neither a reader that goes away nor a file-size limit may end the run;
    // such writes just fail.
    platform_ignore_write_signals();
    // No archive may be opened on a closed standard descriptor.
    platform_reserve_standard_descriptors();
    Streams streams = output_open_standard();
    // The run starts with no error, whatever start-up code left behind; from
    // here on the error number is carried from file to file.
    errno = 0;

    // Every argument is a file name, also one that begins with a hyphen.
    for (int i = 1; i < argc; ++i) {
        const int fd = platform_open_read(argv[i]);
        if (fd < 0) {
            report_error(streams, argv[i]);
            continue;
        }
        (void)inspect_arc(streams, fd, argv[i]);
        platform_close(fd);
    }
    output_close(streams.out);
    return 0;
}
