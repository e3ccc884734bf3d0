// Runs the built arcinspect as a separate process, with its standard output
// and standard error each sent where a test asks, and collects what it wrote.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace arctest {

enum class Sink {
    pipe,          // captured through a pipe
    regular_file,  // captured through a regular file
    terminal,      // captured through a pseudo-terminal in raw mode
    closed,        // the descriptor is closed before the program starts
    full_device,   // /dev/full: every write fails with ENOSPC
    early_reader,  // a pipe whose reader takes a few bytes, then goes away
};

struct RunOptions {
    Sink out = Sink::pipe;
    Sink err = Sink::pipe;
    std::string directory;                 // where the program runs, if not here
    std::vector<std::string> environment;  // extra NAME=value entries
};

struct RunResult {
    std::string out;
    std::string err;
    int exit_status = -1;  // -1 unless the process exited
    int signal = 0;        // the signal that ended it, if any
};

// The program under test: $ARCINSPECT if set, otherwise the one just built.
std::string tool_path();

RunResult run_tool(const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace arctest
