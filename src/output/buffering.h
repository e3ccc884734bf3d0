// How standard output is buffered: the one place that turns what the
// platform shows of the descriptor into the stream's mode and size.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace arcinspect {

enum class Buffering { none, line, full };

struct OutputBuffering {
    Buffering mode;
    std::size_t size;  // bytes of buffer for line and full buffering
};

// As set from outside before main (stdbuf -o0, -oL, -oSIZE), where the C
// library shows it; otherwise as the C library would choose: unbuffered on
// a terminal that its runtime writes at once (Windows' console), by line on
// any other terminal, in blocks on everything else. A block is the C
// library's buffer, or the descriptor's preferred block size where that is
// smaller, and on a pipe at most what a pipe takes whole, so that every
// write of whole lines lands whole beside other writers.
OutputBuffering stdout_buffering(const StdoutFacts& facts, const PlatformLimits& limits);

}  // namespace arcinspect
