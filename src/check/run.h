// One run of arcinspect-check: every file it is given, in order, each
// examined once and reported as its format says.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "check/formats.h"
#include "check/options.h"
#include "check/results.h"
#include "output/output.h"

namespace arcinspect {

struct CheckRun {
    const CheckOptions* options;
    OutputStream* out;  // standard output, or the file that --output replaces
    OutputStream* err;  // standard error: trouble messages
    bool no_atime = true;  // open without updating access times, until refused
    bool stopped = false;  // timed out, or the output is lost: nothing more is examined
    Summary summary;
    std::set<std::string> listed_names;  // the files prometheus lists, each once
    double started_clock = 0;
};

// Examines one named file: opened, its status queried, and if it is a
// regular file old enough, its header block read and judged. Never
// blocks on a FIFO or a device. A file named `-` is standard input.
void examine_path(CheckRun& run, const char* path, Examined* file);

// Checks one FILE operand, or one name of the --files0-from list: a
// directory is walked with --recursive.
void check_operand(CheckRun& run, const std::string& name);

// Checks the names that the file (or "-", standard input) holds,
// NUL-separated, as it reads them.
void check_files0_from(CheckRun& run, const std::string& list);

// Trouble: "arcinspect-check: WHAT: TEXT" on standard error, and the run's
// exit status tells.
void report_trouble(CheckRun& run, const std::string& what, int error);

}  // namespace arcinspect
