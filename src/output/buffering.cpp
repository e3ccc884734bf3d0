#include "output/buffering.h"

namespace arcinspect {
namespace {

// The C library's own choice, with the cap on a pipe that is the tool's:
// a block must fit what a pipe takes whole, after its line ends double
// where they do.
OutputBuffering library_choice(const StdoutFacts& facts, const PlatformLimits& limits)
{
    std::size_t size = limits.library_buffer;
    if (facts.block_size > 0 && facts.block_size < size) size = facts.block_size;
    if (facts.pipe) {
        const std::size_t whole = limits.doubled_line_ends ? limits.pipe_buf / 2 : limits.pipe_buf;
        if (size > whole) size = whole;
    }
    return {facts.terminal ? Buffering::line : Buffering::full, size};
}

}  // namespace

OutputBuffering stdout_buffering(const StdoutFacts& facts, const PlatformLimits& limits)
{
    if (facts.terminal && limits.terminal_unbuffered) return {Buffering::none, 0};
    const OutputBuffering chosen = library_choice(facts, limits);
    // glibc keeps an unbuffered stream in a buffer of 1 byte, so a set size
    // of 1 (stdbuf -o0 and -o1 alike) reads as unbuffered. A line-buffered
    // stream whose buffer is yet to be chosen gets the library's size.
    if (facts.set_by_line) return {Buffering::line, facts.set_size > 1 ? facts.set_size : chosen.size};
    if (facts.set_size == 1) return {Buffering::none, 0};
    if (facts.set_size > 1) return {Buffering::full, facts.set_size};
    return chosen;
}

}  // namespace arcinspect
