// Unit tests of the CR LF line ends that the Windows write makes: the bytes
// it hands to the C runtime, and what a write that stopped short took of
// the request's own bytes. Pure functions, run on every build, under Wine
// too.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "named_case.h"
#include "platform/line_ends.h"

namespace {

using namespace arcinspect;
using arctest::PrintTo;

// A request of two pieces, "ab\n" and "cd\n": "ab\r\ncd\r\n" as it goes out.
const OutputPiece request[] = {{"ab\n", 3}, {"cd\n", 3}};

TEST(CrlfJoin, DoublesEveryLineEnd)
{
    char out[16];
    EXPECT_EQ(crlf_length(request, 2), 8u);
    ASSERT_EQ(crlf_join(request, 2, out, sizeof out), 8u);
    EXPECT_EQ(std::string(out, 8), "ab\r\ncd\r\n");
    // Without room for both, a line end is left out whole, never its CR alone.
    EXPECT_EQ(crlf_join(request, 2, out, 3), 2u);
    EXPECT_EQ(crlf_join(request, 2, out, 4), 4u);
    EXPECT_EQ(std::string(out, 4), "ab\r\n");
}

struct TakenCase {
    std::string name;
    std::size_t written;  // bytes of "ab\r\ncd\r\n" that went out
    std::size_t taken;    // bytes of the request they stand for
    bool cut_after_cr;
};

class CrlfTakenBy : public testing::TestWithParam<TakenCase> {};

TEST_P(CrlfTakenBy, AWriteThatStopped)
{
    const TakenCase& c = GetParam();
    const CrlfTaken done = crlf_taken(request, 2, c.written);
    EXPECT_EQ(done.taken, c.taken);
    EXPECT_EQ(done.cut_after_cr, c.cut_after_cr);
}

INSTANTIATE_TEST_SUITE_P(Platform, CrlfTakenBy,
                         testing::Values(TakenCase{"Nothing", 0, 0, false},
                                         TakenCase{"BeforeTheCr", 2, 2, false},
                                         TakenCase{"BetweenCrAndLf", 3, 2, true},
                                         TakenCase{"AfterTheLf", 4, 3, false},
                                         TakenCase{"InALaterPiece", 5, 4, false},
                                         TakenCase{"BetweenCrAndLfInALaterPiece", 7, 5, true},
                                         TakenCase{"All", 8, 6, false}),
                         arctest::case_name<TakenCase>);

}  // namespace
