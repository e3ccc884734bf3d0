// Unit tests of the shell-pattern matcher that --include uses where the C
// library has no fnmatch (Windows): every row says what fnmatch(3) without
// flags says, and on POSIX fnmatch itself is asked too.

#include <gtest/gtest.h>

#include <string>

#include "named_case.h"
#include "platform/name_match.h"

#ifndef _WIN32
#include <fnmatch.h>
#endif

namespace {

using namespace arcinspect;
using arctest::PrintTo;

// Runs name_match over a table of patterns and file names and compares its answer with the one
// written in the row. On POSIX systems the same pair also goes to the C library's fnmatch, so a
// wrong row shows up there instead of quietly setting a wrong standard for the matcher. A new row
// therefore has to hold for both functions.
struct MatchCase {
    std::string name;
    std::string pattern;
    std::string file;
    bool matches;
};

class NameMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(NameMatch, AsFnmatchWithoutFlags)
{
    const MatchCase& c = GetParam();
    EXPECT_EQ(name_match(c.pattern.c_str(), c.file.c_str()), c.matches);
#ifndef _WIN32
    // fnmatch returns 0 for a match, hence the comparison. The flags stay 0 because FNM_PATHNAME
    // and FNM_PERIOD would keep a star from taking a slash or a leading dot, which two rows
    // expect.
    EXPECT_EQ(fnmatch(c.pattern.c_str(), c.file.c_str(), 0) == 0, c.matches) << "fnmatch disagrees with the row";
#endif
}

// A pattern has to cover the whole name, so "*.arc" fails on "a.arc.gz". In StarsBacktrack the
// last star must take "zb" to reach the final "c". A "]" first in a set and a "-" last in it are
// ordinary members, and a "[" without its "]" matches itself.
INSTANTIATE_TEST_SUITE_P(
    Platform, NameMatch,
    testing::Values(MatchCase{"Literal", "a.arc", "a.arc", true},
                    MatchCase{"LiteralOther", "a.arc", "b.arc", false},
                    MatchCase{"CaseSensitive", "*.arc", "A.ARC", false},
                    MatchCase{"Star", "*.arc", "a.arc", true},
                    MatchCase{"StarEmpty", "*.arc", ".arc", true},
                    MatchCase{"StarTakesALeadingDot", "*.arc", ".hidden.arc", true},
                    MatchCase{"StarTakesASlash", "a*b", "a/b", true},
                    MatchCase{"StarNotTheEnd", "*.arc", "a.arc.gz", false},
                    MatchCase{"StarsBacktrack", "*a*b*c", "xaybzbc", true},
                    MatchCase{"StarsFail", "*a*b*c", "xaybzb", false},
                    MatchCase{"Question", "?.arc", "a.arc", true},
                    MatchCase{"QuestionNeedsAByte", "?.arc", ".arc", false},
                    MatchCase{"Set", "[ab].arc", "b.arc", true},
                    MatchCase{"SetOther", "[ab].arc", "c.arc", false},
                    MatchCase{"Range", "f[0-9]", "f7", true},
                    MatchCase{"RangeOther", "f[0-9]", "fx", false},
                    MatchCase{"Negated", "f[!0-9]", "fx", true},
                    MatchCase{"NegatedCaret", "f[^0-9]", "f3", false},
                    MatchCase{"BracketFirstInSet", "[]a]", "]", true},
                    MatchCase{"DashLastInSet", "[a-]", "-", true},
                    MatchCase{"Class", "[[:digit:]]x", "5x", true},
                    MatchCase{"ClassOther", "[[:upper:]]", "a", false},
                    MatchCase{"UnclosedSetIsLiteral", "[ab", "[ab", true},
                    MatchCase{"Escaped", "\\*.arc", "*.arc", true},
                    MatchCase{"EscapedNotAStar", "\\*.arc", "a.arc", false},
                    MatchCase{"HighBytes", "caf\xc3\xa9*", "caf\xc3\xa9.arc", true},
                    MatchCase{"EmptyPattern", "", "", true},
                    MatchCase{"EmptyPatternOther", "", "a", false}),
    arctest::case_name<MatchCase>);

}  // namespace
