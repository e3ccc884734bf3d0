// Running the program under strace, and reading what the trace shows of its
// writes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace arctest {

// The strace program, or "" with the reason in `why_not` where the program
// cannot be traced here: strace is missing, or the program runs inside Wine
// or qemu-user, where strace would meet the emulator.
std::string find_strace(std::string& why_not);

// The wrapper that runs the program under strace, its trace in `trace`,
// with more options (what to trace, what to inject) after them.
std::vector<std::string> strace_wrapper(const std::string& strace, const std::string& trace,
                                        const std::vector<std::string>& options);

// One write or writev call in a trace.
struct TracedWrite {
    int fd;
    std::size_t requested;  // the bytes asked to be written
    long result;            // what the call returned
    std::string error;      // its error's name when it failed, such as "EAGAIN"
};

// Every write and writev call in the trace, in order.
std::vector<TracedWrite> traced_writes(const std::string& trace);

// The bytes each write request to `fd` asked to write, in order.
std::vector<std::size_t> requested_sizes(const std::string& trace, int fd);

// The sizes of the write requests that a fully buffered stream of
// `capacity` bytes makes for these lines, each handed over as one piece:
// as many whole lines as fit go out together, and a line longer than the
// buffer goes out alone.
std::vector<std::size_t> full_buffer_writes(const std::vector<std::string>& lines, std::size_t capacity);

// The lines of `text`, each with its line end.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace arctest
