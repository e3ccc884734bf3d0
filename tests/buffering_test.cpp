// Unit tests of the choice of standard output's buffering: what the
// platform shows of the descriptor and its limits in, the mode and size
// out. Every expectation is written out, not worked out.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "named_case.h"
#include "output/buffering.h"

namespace {

using namespace arcinspect;
using arctest::PrintTo;

// glibc on Linux: PIPE_BUF 4096, BUFSIZ 8192.
constexpr PlatformLimits posix{.pipe_buf = 4096,
                               .library_buffer = 8192,
                               .terminal_unbuffered = false,
                               .doubled_line_ends = false,
                               .can_wait_for_room = true};
// The Windows C runtime: a console written at once, 4096-byte buffers, a
// pipe that takes 4096 bytes whole, CR LF line ends, no wait for room.
constexpr PlatformLimits windows{.pipe_buf = 4096,
                                 .library_buffer = 4096,
                                 .terminal_unbuffered = true,
                                 .doubled_line_ends = true,
                                 .can_wait_for_room = false};

// What the platform shows: a terminal, a pipe, anything else; the block
// size; what stdbuf set.
constexpr StdoutFacts terminal(std::size_t block_size) { return {true, false, block_size, false, 0}; }
constexpr StdoutFacts pipe(std::size_t block_size) { return {false, true, block_size, false, 0}; }
constexpr StdoutFacts other(std::size_t block_size) { return {false, false, block_size, false, 0}; }
constexpr StdoutFacts set_size(StdoutFacts facts, std::size_t size)
{
    facts.set_size = size;
    return facts;
}
constexpr StdoutFacts set_by_line(StdoutFacts facts, std::size_t size)
{
    facts.set_by_line = true;
    facts.set_size = size;
    return facts;
}

struct ChoiceCase {
    std::string name;
    StdoutFacts facts;
    PlatformLimits limits;
    Buffering mode;
    std::size_t size;  // checked unless unbuffered
};

class StdoutBufferingChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(StdoutBufferingChoice, IsTheExpectedOne)
{
    const ChoiceCase& c = GetParam();
    const OutputBuffering chosen = stdout_buffering(c.facts, c.limits);
    EXPECT_EQ(chosen.mode, c.mode);
    if (c.mode != Buffering::none) {
        EXPECT_EQ(chosen.size, c.size);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Buffering, StdoutBufferingChoice,
    testing::Values(
        // ---- as the C library would choose
        ChoiceCase{"TerminalByLine", terminal(1024), posix, Buffering::line, 1024},
        // A pipe's block above PIPE_BUF (64 KiB pages) is cut to PIPE_BUF.
        ChoiceCase{"PipeOfLargeBlocksCutToPipeBuf", pipe(65536), posix, Buffering::full, 4096},
        ChoiceCase{"PipeOfPipeBufBlocks", pipe(4096), posix, Buffering::full, 4096},
        ChoiceCase{"PipeOfSmallBlocks", pipe(512), posix, Buffering::full, 512},
        ChoiceCase{"FileOfSmallBlocks", other(512), posix, Buffering::full, 512},
        // A block above BUFSIZ (ZFS, NFS) is cut to BUFSIZ.
        ChoiceCase{"FileOfLargeBlocksCutToBufsiz", other(131072), posix, Buffering::full, 8192},
        ChoiceCase{"FileOfNoBlockSizeGetsBufsiz", other(0), posix, Buffering::full, 8192},
        ChoiceCase{"FileOfOneByteBlocks", other(1), posix, Buffering::full, 1},
        ChoiceCase{"NullDevice", other(4096), posix, Buffering::full, 4096},
        // ---- as stdbuf set it
        // -o0 and -o1 show the same: a buffer of 1 byte.
        ChoiceCase{"StdbufZeroOrOne", set_size(pipe(4096), 1), posix, Buffering::none, 0},
        ChoiceCase{"StdbufZeroOrOneOnATerminal", set_size(terminal(1024), 1), posix, Buffering::none, 0},
        ChoiceCase{"StdbufByLineOnAPipe", set_by_line(pipe(4096), 0), posix, Buffering::line, 4096},
        ChoiceCase{"StdbufByLineOnAFile", set_by_line(other(131072), 0), posix, Buffering::line, 8192},
        ChoiceCase{"ByLineWithASizeSet", set_by_line(pipe(4096), 100), posix, Buffering::line, 100},
        ChoiceCase{"StdbufTwo", set_size(pipe(4096), 2), posix, Buffering::full, 2},
        ChoiceCase{"StdbufTwenty", set_size(other(4096), 20), posix, Buffering::full, 20},
        ChoiceCase{"Stdbuf127", set_size(pipe(4096), 127), posix, Buffering::full, 127},
        ChoiceCase{"Stdbuf128", set_size(pipe(4096), 128), posix, Buffering::full, 128},
        ChoiceCase{"Stdbuf4095", set_size(pipe(4096), 4095), posix, Buffering::full, 4095},
        // A set size is kept as asked, also above PIPE_BUF on a pipe.
        ChoiceCase{"Stdbuf4096", set_size(pipe(4096), 4096), posix, Buffering::full, 4096},
        ChoiceCase{"Stdbuf4097OnAPipe", set_size(pipe(4096), 4097), posix, Buffering::full, 4097},
        ChoiceCase{"Stdbuf65536", set_size(other(4096), 65536), posix, Buffering::full, 65536},
        ChoiceCase{"StdbufOneMebibyte", set_size(pipe(4096), 1048576), posix, Buffering::full, 1048576},
        // A size set on a terminal means blocks of that size there too.
        ChoiceCase{"StdbufSizeOnATerminal", set_size(terminal(1024), 1000), posix, Buffering::full, 1000},
        // ---- Windows: nothing is set from outside
        // _isatty takes the NUL device for a console too.
        ChoiceCase{"WindowsConsoleOrNulUnbuffered", terminal(0), windows, Buffering::none, 0},
        ChoiceCase{"WindowsPipeHalfOfWhatItTakesWhole", pipe(0), windows, Buffering::full, 2048},
        ChoiceCase{"WindowsFile", other(0), windows, Buffering::full, 4096}),
    arctest::case_name<ChoiceCase>);

}  // namespace
