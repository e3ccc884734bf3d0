// arcinspect-check: the header block of each archive file, checked for an
// unattended run (cron, Nagios, Prometheus): one result per file, naming
// it, and an exit status that tells.

#include <cerrno>
#include <string>

#include "check/formats.h"
#include "check/options.h"
#include "check/run.h"
#include "output/output.h"
#include "platform/platform.h"

// For `strings` and `what`, as arcinspect has it; --version says the same.
[[gnu::used]] static const char version_ident[] = "@(#)arcinspect-check " ARCINSPECT_VERSION;

namespace {

using namespace arcinspect;

// Room for the path of the temporary file beside --output's.
constexpr std::size_t longest_path = 4096;

// Standard output as the C library would buffer it, but where that is in
// blocks, by line for text and jsonl: each file's line goes out as soon as
// it is known, so that a run cut short by a signal keeps every line it had.
OutputBuffering standard_output_buffering(Format format)
{
    OutputBuffering buffering = stdout_buffering(platform_stdout_facts(), platform_limits());
    if ((format == Format::text || format == Format::jsonl) && buffering.mode == Buffering::full) {
        buffering.mode = Buffering::line;
    }
    return buffering;
}

// The error that ended an output stream; EIO for a write that took
// nothing, which has none of its own.
int lost_output_error(const OutputStream& stream)
{
    return stream.error != 0 ? stream.error : EIO;
}

}  // namespace

int main(int argc, char** argv)
{
    // A reader that goes away or a file-size limit makes a write fail, which
    // the run reports in its exit status, rather than ending it by a signal.
    platform_ignore_write_signals();
    platform_reserve_standard_descriptors();
    const ParsedOptions parsed = parse_options(argc, argv);
    const CheckOptions& options = parsed.options;
    OutputStream out = output_open(platform_stdout_fd, standard_output_buffering(options.format));
    OutputStream err = output_open(platform_stderr_fd, {Buffering::none, 0});

    if (!parsed.error.empty()) {
        output_put(err, "arcinspect-check: " + parsed.error +
                            "\nTry 'arcinspect-check --help' for more information.\n");
        // A Nagios plugin says what went wrong on its one line.
        if (options.format == Format::nagios) output_put(out, "ARCINSPECT UNKNOWN - usage: " + parsed.error + "\n");
        output_close(out);
        return options.format == Format::nagios ? 3 : 2;
    }
    if (options.help || options.version) {
        if (options.help) {
            output_put(out, help_text());
        } else {
            output_put(out, "arcinspect-check (arcinspect) " ARCINSPECT_VERSION "\n"
                            "Copyright The arcinspect developers.\n"
                            "License MIT: see the LICENSE file that comes with it.\n");
        }
        output_close(out);
        return out.failed ? 2 : 0;
    }

    CheckRun run;
    run.options = &options;
    run.err = &err;
    run.out = &out;
    run.summary.started_at = platform_time_now();
    run.started_clock = platform_clock_seconds();

    // --output: everything goes into a new file beside it, which takes its
    // place only once it is whole.
    char temporary[longest_path];
    int temporary_fd = -1;
    OutputStream file{};
    if (options.has_output) {
        temporary_fd = platform_create_beside(options.output.c_str(), temporary, sizeof temporary);
        if (temporary_fd < 0) {
            report_trouble(run, options.output, errno);
            output_close(out);
            return exit_status(options, run.summary);
        }
        file = output_open(temporary_fd, {Buffering::full, 8192});
        run.out = &file;
    }

    if (options.has_files0_from) {
        check_files0_from(run, options.files0_from);
    } else {
        for (const std::string& name : options.files) {
            if (run.stopped) break;
            check_operand(run, name);
        }
    }
    run.summary.duration = platform_clock_seconds() - run.started_clock;
    if (options.format == Format::nagios) output_put(*run.out, nagios_report(options, run.summary));
    if (options.format == Format::prometheus) output_put(*run.out, prometheus_report(run.summary));

    if (options.has_output) {
        output_close(file);
        int error = file.failed ? lost_output_error(file) : 0;
        if (error == 0 && platform_sync(temporary_fd) != 0) error = errno;
        platform_close(temporary_fd);
        if (error == 0 && platform_replace(temporary, options.output.c_str()) != 0) error = errno;
        if (error != 0) {
            // The file it was to replace stays as it was.
            platform_remove(temporary);
            report_trouble(run, options.output, error);
        }
    }
    output_close(out);
    if (out.failed) report_trouble(run, "standard output", lost_output_error(out));
    return exit_status(options, run.summary);
}
