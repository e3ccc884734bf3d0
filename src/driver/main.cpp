// arcinspect: one report line for the header block of every file named on
// the command line.

#include <cerrno>

#include "platform/platform.h"
#include "report/report.h"

int main(int argc, char** argv)
{
    using namespace arcinspect;

    // A reader that goes away must not end the run; writes then just fail.
    platform_ignore_broken_pipe();
    // The run starts with no error, whatever start-up code left behind; from
    // here on the error number is carried from file to file.
    errno = 0;

    // Every argument is a file name, also one that begins with a hyphen.
    for (int i = 1; i < argc; ++i) {
        const int fd = platform_open_read(argv[i]);
        if (fd < 0) {
            report_error(argv[i]);
            continue;
        }
        (void)inspect_arc(fd, argv[i]);
        platform_close(fd);
    }
    return 0;
}
