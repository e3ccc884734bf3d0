// A stand-in for the platform's write calls, linked into the unit tests of
// the output stream in place of the real layer: each write request gets the
// next reply of a script ("take 3 bytes", "fail with EAGAIN", "take 0"), each
// wait the next result, and every call is recorded. What it shows of
// standard output and its limits are the script's too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace scripted {

// What the destination does with one write request.
struct Reply {
    std::size_t take;  // at most this many bytes are taken, when `error` is 0
    int error;         // otherwise the request fails with this errno
};

inline constexpr std::size_t everything = SIZE_MAX;

inline Reply take(std::size_t bytes) { return {bytes, 0}; }
inline Reply fail(int error) { return {0, error}; }

// One write request as the stream made it.
struct Request {
    int fd;
    std::size_t pieces;
    std::string bytes;
};

// A call the stream made, in order: "write N" (N bytes asked for),
// "wait", or "pause N" (milliseconds).
using Call = std::string;

struct Script {
    std::deque<Reply> writes;  // replies in order; once used up, everything is taken
    std::deque<int> waits;     // 0 or an errno for each wait; once used up, 0
    arcinspect::StdoutFacts stdout_facts{};
    arcinspect::PlatformLimits limits{.pipe_buf = 4096,
                                      .library_buffer = 8192,
                                      .terminal_unbuffered = false,
                                      .doubled_line_ends = false,
                                      .can_wait_for_room = true};

    std::vector<Request> requests;
    std::vector<Call> calls;
    std::string delivered;  // every byte taken, on any descriptor
    bool runaway = false;   // the stream went on calling long after it should have stopped
};

// The script the platform replays; a fresh one for each test.
Script& script();
void reset();

}  // namespace scripted
