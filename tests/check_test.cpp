// Unit tests of arcinspect-check's pure parts: the result for a header
// block and a size, each format's escaping, the Nagios thresholds, the
// exit status, and the reports of a whole run.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "arc_block.h"
#include "check/escape.h"
#include "check/formats.h"
#include "check/options.h"
#include "check/results.h"
#include "check/thresholds.h"
#include "named_case.h"

namespace {

using namespace arcinspect;
using arctest::Block;
using arctest::PrintTo;

// The cast comes before the shift because shifting a 32-bit int by 32 is undefined. Adding this
// value to a size leaves its low 32 bits unchanged, which the cases below use to make sizes that
// differ in 64 bits but agree in 32.
constexpr std::int64_t four_gib = std::int64_t{1} << 32;

// ---- the result for a header and a size ---------------------------------------

struct JudgeCase {
    std::string name;
    Block block;
    // Kept apart from `size` so that a case can pair a short read with a larger file: OneByteShort
    // reads 1023 bytes of a file of 4096.
    std::size_t bytes_read;
    std::int64_t size;
    Result result;
    std::string detail;
};

// A regular file of `size` bytes whose one read gave `bytes_read` of the
// block, judged.
Examined judged(const Block& block, std::size_t bytes_read, std::int64_t size)
{
    // Filled in by hand as if the status query and the read had succeeded, so `judge_header` runs
    // without a file on disk.
    Examined file;
    file.has_status = true;
    file.status = {FileKind::regular, size, 0};
    // The whole block is copied even when `bytes_read` is smaller. The cases for short reads thus
    // have a good header in memory, and a judge that ignored `bytes_read` would report ok or
    // bad-size instead of short.
    std::copy(block.begin(), block.end(), file.block);
    file.bytes_read = bytes_read;
    judge_header(file);
    return file;
}

class Judge : public testing::TestWithParam<JudgeCase> {};

// Result and detail are compared separately because they can seem to disagree: a file may be
// bad-size while its detail notes that arcinspect says OK!.
TEST_P(Judge, ResultAndDetail)
{
    const JudgeCase& c = GetParam();
    const Examined file = judged(c.block, c.bytes_read, c.size);
    EXPECT_EQ(file.result, c.result);
    EXPECT_EQ(result_detail(file), c.detail);
}

// Takes the block by value, so the change stays in the returned copy and the call can be nested
// inside a case's initializer.
Block with_magic(Block block, std::uint32_t magic)
{
    arctest::put_u32(block, 12, magic);
    return block;
}

// The header's size is blocksize × (nbblock + 1), worked out in 64 bits: `plain_block(512, 7)`
// gives 512 × 8 = 4096. The note about arcinspect is expected where real and header size differ
// but agree modulo 2^32, as 4294971392 and 4096 do. ShorterBy8GiB has no note, since 12884901888
// is 0 modulo 2^32 and the file has 4096 bytes. The extreme blocksize and nbblock cases reach
// about ±2^62, which still fits in 64 bits. A bad magic number is shown as eight upper-case hex
// digits, zeros included.
INSTANTIATE_TEST_SUITE_P(
    Check, Judge,
    testing::Values(
        JudgeCase{"Ok", arctest::plain_block(512, 7), 1024, 4096, Result::ok, "size 4096"},
        JudgeCase{"BadSize", arctest::plain_block(512, 7), 1024, 5000, Result::bad_size,
                  "real 5000, header 4096 (512 \u00d7 8)"},
        // The 32-bit verdict cannot see a file short or long by 4 GiB.
        JudgeCase{"LongerBy4GiB", arctest::plain_block(512, 7), 1024, 4096 + four_gib, Result::bad_size,
                  "real 4294971392, header 4096 (512 \u00d7 8); arcinspect says OK!"},
        JudgeCase{"ShorterBy8GiB", arctest::plain_block(65536, 196607), 1024, 4096, Result::bad_size,
                  "real 4096, header 12884901888 (65536 \u00d7 196608)"},
        JudgeCase{"Exactly4GiB", arctest::plain_block(65536, 65535), 1024, four_gib, Result::ok, "size 4294967296"},
        JudgeCase{"ZeroBlocksize", arctest::plain_block(0, 7), 1024, 1024, Result::bad_size,
                  "real 1024, header 0 (0 \u00d7 8)"},
        JudgeCase{"NoBlocks", arctest::plain_block(512, -1), 1024, 1024, Result::bad_size,
                  "real 1024, header 0 (512 \u00d7 0)"},
        JudgeCase{"NegativeBlocksize", arctest::plain_block(-512, 9), 1024, 1024, Result::bad_size,
                  "real 1024, header -5120 (-512 \u00d7 10)"},
        // -1024 × 1 is 4 GiB - 1024 modulo 2^32.
        JudgeCase{"NegativeMatchesModulo4GiB", arctest::plain_block(-1024, 0), 1024, four_gib - 1024,
                  Result::bad_size, "real 4294966272, header -1024 (-1024 \u00d7 1); arcinspect says OK!"},
        // nbblock does not wrap: 2^31 blocks.
        JudgeCase{"LargestNbblock", arctest::plain_block(512, INT32_MAX), 1024, 1024, Result::bad_size,
                  "real 1024, header 1099511627776 (512 \u00d7 2147483648)"},
        JudgeCase{"LargestProduct", arctest::plain_block(INT32_MIN, INT32_MAX), 1024, 1024, Result::bad_size,
                  "real 1024, header -4611686018427387904 (-2147483648 \u00d7 2147483648)"},
        JudgeCase{"LowestNbblock", arctest::plain_block(INT32_MAX, INT32_MIN), 1024, 1024, Result::bad_size,
                  "real 1024, header -4611686014132420609 (2147483647 \u00d7 -2147483647)"},
        JudgeCase{"Short", arctest::plain_block(512, 7), 100, 100, Result::short_header, "100 of 1024 bytes"},
        JudgeCase{"Empty", arctest::plain_block(512, 7), 0, 0, Result::short_header, "0 of 1024 bytes"},
        JudgeCase{"OneByteShort", arctest::plain_block(512, 7), 1023, 4096, Result::short_header,
                  "1023 of 1024 bytes"},
        JudgeCase{"BadMagic", with_magic(arctest::plain_block(512, 7), 0x6D6C6B6Au), 1024, 4096,
                  Result::bad_magic, "0x6D6C6B6A"},
        JudgeCase{"MagicZero", with_magic(arctest::plain_block(512, 7), 0), 1024, 4096, Result::bad_magic,
                  "0x00000000"},
        JudgeCase{"Thread", arctest::thread_block(512, 7, arctest::prod_description), 1024, 4096, Result::ok,
                  "size 4096"}),
    arctest::case_name<JudgeCase>);

struct RangeCase {
    std::string name;
    std::string_view scn_start;
    std::string_view scn_stop;
    // False for an open-ended range, which has no count; `count` is then a filler that is not
    // compared.
    bool has_count;
    std::int64_t count;
};

class RequestCount : public testing::TestWithParam<RangeCase> {};

// The range in 64 bits: values past 2^31 are kept, not saturated.
TEST_P(RequestCount, In64Bits)
{
    const RangeCase& c = GetParam();
    // Magic, size and bytes read are all good here, so the cases differ in nothing but the two
    // range texts.
    const Examined file =
        judged(arctest::thread_block(512, 7, {"PROD", "0001", "0000000042", c.scn_start, c.scn_stop}), 1024, 4096);
    std::int64_t count = 0;
    EXPECT_EQ(request_count(file, &count), c.has_count);
    // When no count is reported, the value left in `count` is deliberately not checked.
    if (c.has_count) {
        EXPECT_EQ(count, c.count);
    }
}

// The count is stop minus start: 0x2000 - 0x1000 = 4096. In Past32Bits both ends lie above 2^31 -
// 1, so saturating them to 32 bits would give 0 instead of 0x10000000. A stop below the start
// still yields a count, -0x1000 - 0x1000 = -8192, and is not taken for an open end. The minus sign
// replaces one digit, so the text keeps its 14 characters.
INSTANTIATE_TEST_SUITE_P(
    Check, RequestCount,
    testing::Values(RangeCase{"Plain", "0x000000001000", "0x000000002000", true, 4096},
                    RangeCase{"Past32Bits", "0x0000a0000000", "0x0000b0000000", true, 0x10000000},
                    RangeCase{"OpenEnded", "0x000000001000", "0xffffffffffff", false, 0},
                    RangeCase{"UpperCaseIsNotOpenEnded", "0x000000000000", "0xFFFFFFFFFFFF", true, 0xFFFFFFFFFFFF},
                    RangeCase{"Negative", "0x000000001000", "-0x00000001000", true, -8192}),
    arctest::case_name<RangeCase>);

// ---- escaping -------------------------------------------------------------------

struct EscapeCase {
    std::string name;
    // A view with an explicit length where the bytes include a NUL, as in OtherControls; built
    // from the bare literal it would end before that byte.
    std::string_view bytes;
    std::string text;
    std::string nagios;
    std::string json;   // between the quotes
    std::string label;  // a Prometheus label value
};

class Escape : public testing::TestWithParam<EscapeCase> {};

TEST_P(Escape, EachFormat)
{
    const EscapeCase& c = GetParam();
    // The functions append to what the string already holds, so each format starts from an empty
    // string of its own.
    std::string text;
    append_escaped(text, c.bytes, EscapeFor::text);
    EXPECT_EQ(text, c.text);
    std::string nagios;
    append_escaped(nagios, c.bytes, EscapeFor::nagios);
    EXPECT_EQ(nagios, c.nagios);
    std::string json;
    append_json_string(json, c.bytes);
    // `append_json_string` writes the surrounding quotes itself, whereas `append_label_value`
    // leaves them to its caller and is compared bare.
    EXPECT_EQ(json, "\"" + c.json + "\"");
    std::string label;
    append_label_value(label, c.bytes);
    EXPECT_EQ(label, c.label);
}

// Text and nagios differ in the bar alone, which nagios output needs for separating performance
// data. JSON output must be valid Unicode, so each invalid byte becomes one U+FFFD (ef bf bd): the
// three bytes of a surrogate give three of them. A label value shows an invalid byte as \xff with
// its backslash doubled, so that it reads \xff once the label is unescaped. Labels escape
// backslash, quote and line feed but pass other control bytes through, while JSON passes 0x7f and
// the C1 controls, which it need not escape.
INSTANTIATE_TEST_SUITE_P(
    Check, Escape,
    testing::Values(
        EscapeCase{"Plain", "a.arc", "a.arc", "a.arc", "a.arc", "a.arc"},
        EscapeCase{"Backslash", "a\\b", "a\\\\b", "a\\\\b", "a\\\\b", "a\\\\b"},
        EscapeCase{"LineEnds", "a\nb\rc\td", "a\\nb\\rc\\td", "a\\nb\\rc\\td", "a\\nb\\rc\\td", "a\\nb\rc\td"},
        EscapeCase{"OtherControls", std::string_view{"\x01\x1b\x7f\0", 4}, "\\x01\\x1b\\x7f\\x00",
                   "\\x01\\x1b\\x7f\\x00", "\\u0001\\u001b\x7f\\u0000", std::string{"\x01\x1b\x7f\0", 4}},
        EscapeCase{"Quote", "say \"hi\"", "say \"hi\"", "say \"hi\"", "say \\\"hi\\\"", "say \\\"hi\\\""},
        EscapeCase{"Bar", "a|b", "a|b", "a\\x7cb", "a|b", "a|b"},
        EscapeCase{"Utf8", "caf\u00e9 \u65e5\u672c", "caf\u00e9 \u65e5\u672c", "caf\u00e9 \u65e5\u672c",
                   "caf\u00e9 \u65e5\u672c", "caf\u00e9 \u65e5\u672c"},
        EscapeCase{"C1Controls", "\xc2\x80\xc2\x9f\xc2\xa0", "\\u0080\\u009f\u00a0", "\\u0080\\u009f\u00a0",
                   "\xc2\x80\xc2\x9f\xc2\xa0", "\xc2\x80\xc2\x9f\xc2\xa0"},
        EscapeCase{"InvalidBytes", "\xff\xe9t\xc3", "\\xff\\xe9t\\xc3", "\\xff\\xe9t\\xc3",
                   "\xef\xbf\xbd\xef\xbf\xbdt\xef\xbf\xbd", "\\\\xff\\\\xe9t\\\\xc3"},
        // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
        EscapeCase{"Overlong", "\xc0\xaf", "\\xc0\\xaf", "\\xc0\\xaf", "\xef\xbf\xbd\xef\xbf\xbd",
                   "\\\\xc0\\\\xaf"},
        EscapeCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80",
                   "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "\\\\xed\\\\xa0\\\\x80"},
        EscapeCase{"BeyondUnicode", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\\xf4\\x90\\x80\\x80",
                   "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "\\\\xf4\\\\x90\\\\x80\\\\x80"},
        EscapeCase{"LargestCodePoint", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf",
                   "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"}),
    arctest::case_name<EscapeCase>);

TEST(Base64, WithPadding)
{
    // The first pair spells out its type so that the bare braces after it can take the same one.
    // Lengths 0 to 4 cover each remainder modulo 3, hence no, two and one padding characters. The
    // last entry gives its length to keep the trailing NUL: ff fe 00 splits into the 6-bit values
    // 63, 63, 56 and 0, which are "//4A".
    for (const auto& [bytes, encoded] : {std::pair<std::string_view, std::string_view>{"", ""},
                                         {"f", "Zg=="},
                                         {"fo", "Zm8="},
                                         {"foo", "Zm9v"},
                                         {"foob", "Zm9vYg=="},
                                         {std::string_view{"\xff\xfe\x00", 3}, "//4A"}}) {
        std::string out;
        append_base64(out, bytes);
        EXPECT_EQ(out, encoded) << bytes;
    }
}

// ---- Nagios thresholds -------------------------------------------------------------

struct ThresholdCase {
    std::string name;
    std::string range;
    bool valid;
    std::string alerting;  // for 0 to 12 findings, "x" where it alerts
};

class Thresholds : public testing::TestWithParam<ThresholdCase> {};

TEST_P(Thresholds, AlertWhereTheRangeSays)
{
    const ThresholdCase& c = GetParam();
    Threshold threshold;
    // An assertion that ends the test on a mismatch, since a threshold that failed to parse has
    // nothing meaningful to evaluate below.
    ASSERT_EQ(parse_threshold(c.range, &threshold), c.valid);
    if (!c.valid) return;
    std::string alerting;
    // Both ends are included, giving 13 characters, so the character at index n is the answer for
    // n findings.
    for (std::int64_t findings = 0; findings <= 12; ++findings) {
        alerting += threshold_reached(threshold, findings) ? 'x' : '.';
    }
    EXPECT_EQ(alerting, c.alerting);
}

// A range names the values that raise no alert, ends included: "10" means 0 to 10, so the first
// "x" is at 11, and "10:" alerts below ten, not from ten on. "~" removes the lower bound, which
// makes "~:10" look like "10" here because no negative counts are tried. A leading "@" turns the
// range around: "@2:5" alerts at 2, 3, 4 and 5.
INSTANTIATE_TEST_SUITE_P(
    Check, Thresholds,
    testing::Values(ThresholdCase{"Zero", "0", true, ".xxxxxxxxxxxx"},
                    ThresholdCase{"Ten", "10", true, "...........xx"},
                    ThresholdCase{"TenOrMore", "10:", true, "xxxxxxxxxx..."},
                    ThresholdCase{"UpToTen", "~:10", true, "...........xx"},
                    ThresholdCase{"FromTwoToFive", "2:5", true, "xx....xxxxxxx"},
                    ThresholdCase{"InsideTwoToFive", "@2:5", true, "..xxxx......."},
                    ThresholdCase{"InsideFromThree", "@3:", true, "...xxxxxxxxxx"},
                    ThresholdCase{"InsideUpToThree", "@~:3", true, "xxxx........."},
                    ThresholdCase{"NoNumber", "", false, ""},
                    ThresholdCase{"Words", "ten", false, ""},
                    ThresholdCase{"Decimals", "1.5", false, ""},
                    ThresholdCase{"StartPastEnd", "5:2", false, ""},
                    ThresholdCase{"Trailing", "5x", false, ""}),
    arctest::case_name<ThresholdCase>);

// ---- exit status -------------------------------------------------------------------

struct StatusCase {
    std::string name;
    Format format;
    std::string warning;   // "" for none
    std::string critical;  // "" for none
    std::size_t findings;
    bool trouble;
    bool timed_out;
    int status;
};

class ExitStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatus, AsTheFormatSays)
{
    const StatusCase& c = GetParam();
    CheckOptions options;
    options.format = c.format;
    // An empty text means that the option was not given and leaves the default threshold in place.
    // It cannot go through `parse_threshold`, which rejects "" as the NoNumber case shows.
    if (!c.warning.empty()) {
        ASSERT_TRUE(parse_threshold(c.warning, &options.warning));
    }
    if (!c.critical.empty()) {
        ASSERT_TRUE(parse_threshold(c.critical, &options.critical));
    }
    Summary summary;
    summary.tally.findings = c.findings;
    // Always more files than findings, and never zero, so no case here depends on how an empty run
    // is treated.
    summary.tally.files = c.findings + 10;
    summary.trouble = c.trouble;
    summary.timed_out = c.timed_out;
    EXPECT_EQ(exit_status(options, summary), c.status);
}

// For text and jsonl, trouble (2) outranks findings (1). For nagios the order is critical (2),
// unknown (3), warning (1), ok (0), so the highest number does not win: with critical "5", 6
// findings give 2, and 2 findings with trouble give 3 although warning "0" is reached too. For
// prometheus, findings leave the status at 0 and trouble makes it 2.
INSTANTIATE_TEST_SUITE_P(
    Check, ExitStatus,
    testing::Values(
        StatusCase{"TextNothing", Format::text, "", "", 0, false, false, 0},
        StatusCase{"TextFindings", Format::text, "", "", 3, false, false, 1},
        StatusCase{"TextTrouble", Format::text, "", "", 0, true, false, 2},
        StatusCase{"TextTroubleOverFindings", Format::text, "", "", 3, true, false, 2},
        StatusCase{"JsonlFindings", Format::jsonl, "", "", 1, false, false, 1},
        StatusCase{"JsonlTrouble", Format::jsonl, "", "", 1, true, false, 2},
        StatusCase{"NagiosOk", Format::nagios, "", "0", 0, false, false, 0},
        StatusCase{"NagiosCritical", Format::nagios, "", "0", 1, false, false, 2},
        StatusCase{"NagiosWarning", Format::nagios, "0", "5", 3, false, false, 1},
        StatusCase{"NagiosCriticalOverWarning", Format::nagios, "0", "5", 6, false, false, 2},
        StatusCase{"NagiosUnknownOnTrouble", Format::nagios, "", "0", 0, true, false, 3},
        StatusCase{"NagiosCriticalOverTrouble", Format::nagios, "", "0", 2, true, false, 2},
        StatusCase{"NagiosUnknownOverWarning", Format::nagios, "0", "5", 2, true, false, 3},
        StatusCase{"NagiosUnknownOnTimeout", Format::nagios, "", "5", 2, false, true, 3},
        // Only a warning given: the critical is not checked.
        StatusCase{"NagiosOnlyAWarning", Format::nagios, "0", "", 50, false, false, 1},
        StatusCase{"PrometheusFindings", Format::prometheus, "", "", 5, false, false, 0},
        StatusCase{"PrometheusTrouble", Format::prometheus, "", "", 0, true, false, 2}),
    arctest::case_name<StatusCase>);

// ---- the reports of a whole run ------------------------------------------------------

Summary three_of_120()
{
    // The numbers must stay consistent when edited: 117 + 2 + 1 = 120 files, and the 2 + 1 that
    // are not ok are the three findings, all of them listed.
    Summary summary;
    summary.tally.files = 120;
    summary.tally.findings = 3;
    // The counts are indexed by the numeric value of `Result`. Those not set here are expected as
    // 0 in the reports.
    summary.tally.count[static_cast<int>(Result::ok)] = 117;
    summary.tally.count[static_cast<int>(Result::bad_size)] = 2;
    summary.tally.count[static_cast<int>(Result::short_header)] = 1;
    // The second name holds a bar and a line feed, which would break a line-based report if
    // written raw and which the two report formats escape differently.
    summary.listed = {{"/arch/b.arc", Result::bad_size, "real 5000, header 4096 (512 \u00d7 8)"},
                      {"/arch/c|d\n.arc", Result::bad_size, "real 1, header 2 (1 \u00d7 2)"},
                      {"/arch/e.arc", Result::short_header, "100 of 1024 bytes"}};
    summary.started_at = 1798502400;
    summary.duration = 0.25;
    return summary;
}

TEST(NagiosReport, SummaryPerformanceDataAndFindings)
{
    CheckOptions options;
    options.format = Format::nagios;
    // Three findings lie outside both ranges, 0 to 1 and 0 to 2, so critical wins. The same texts
    // come back in the performance data as findings=3;1;2;0.
    ASSERT_TRUE(parse_threshold("1", &options.warning));
    ASSERT_TRUE(parse_threshold("2", &options.critical));
    Summary summary = three_of_120();
    // The parentheses name just the results that occurred, while the performance data gives every
    // result, zeros included, with an underscore in place of the hyphen.
    EXPECT_EQ(nagios_report(options, summary),
              "ARCINSPECT CRITICAL - 3 of 120 files with findings (bad-size 2, short 1) | files=120;;;0 "
              "findings=3;1;2;0 ok=117;;;0 bad_size=2;;;0 bad_magic=0;;;0 short=1;;;0 unreadable=0;;;0 "
              "not_regular=0;;;0 too_new=0;;;0\n"
              "/arch/b.arc: bad-size: real 5000, header 4096 (512 \u00d7 8)\n"
              "/arch/c\\x7cd\\n.arc: bad-size: real 1, header 2 (1 \u00d7 2)\n"
              "/arch/e.arc: short: 100 of 1024 bytes\n");

    // One listed and two unlisted findings still add up to the tally's three. The unlisted ones
    // appear as the closing "and 2 more" line.
    summary.listed.resize(1);
    summary.unlisted = 2;
    summary.timed_out = true;
    summary.timed_out_at = "/arch/f.arc";
    options.timeout = 10;
    // Without clearing this, three findings would still exceed the critical range and hide the
    // UNKNOWN that the timeout should give.
    options.critical = {};
    const std::string report = nagios_report(options, summary);
    // Cut before the bar, so this comparison covers the status text and leaves out the performance
    // data.
    EXPECT_EQ(report.substr(0, report.find(" |")),
              "ARCINSPECT UNKNOWN - timed out after 10 s at /arch/f.arc, 3 of 120 files with findings "
              "(bad-size 2, short 1)");
    EXPECT_TRUE(report.ends_with("\n/arch/b.arc: bad-size: real 5000, header 4096 (512 \u00d7 8)\n"
                                 "\u2026 and 2 more\n"));

    // A fresh summary drops the timeout and the findings, but `options` carries over: warning is
    // still "1" and critical unset, hence the empty third field in findings=0;1;;0.
    const Summary nothing;
    const std::string empty = nagios_report(options, nothing);
    // The + 1 keeps the line feed in the comparison. If there were none, `npos` + 1 would wrap to
    // 0 and the empty result would fail the test.
    EXPECT_EQ(empty.substr(0, empty.find('\n') + 1),
              "ARCINSPECT OK - no files checked | files=0;;;0 findings=0;1;;0 ok=0;;;0 bad_size=0;;;0 "
              "bad_magic=0;;;0 short=0;;;0 unreadable=0;;;0 not_regular=0;;;0 too_new=0;;;0\n");
}

TEST(PrometheusReport, EveryResultTheFindingsAndTheRun)
{
    Summary summary = three_of_120();
    // An invalid byte and quotes inside one name: the expected label doubles the backslash of \xff
    // and puts a single one before each quote.
    summary.listed[2].name = "/arch/\xff\"q\".arc";
    // Results with no files are still written as 0, so their series do not vanish between runs.
    // Each listed finding is a series of its own with the value 1. The bar in the second name
    // stays as it is, unlike in the nagios report, and the duration 0.25 is written with three
    // decimals.
    EXPECT_EQ(prometheus_report(summary),
              "# HELP arcinspect_check_files Files that the last run of arcinspect-check examined, by result.\n"
              "# TYPE arcinspect_check_files gauge\n"
              "arcinspect_check_files{result=\"ok\"} 117\n"
              "arcinspect_check_files{result=\"bad-size\"} 2\n"
              "arcinspect_check_files{result=\"bad-magic\"} 0\n"
              "arcinspect_check_files{result=\"short\"} 1\n"
              "arcinspect_check_files{result=\"unreadable\"} 0\n"
              "arcinspect_check_files{result=\"not-regular\"} 0\n"
              "arcinspect_check_files{result=\"too-new\"} 0\n"
              "# HELP arcinspect_check_finding A file with a finding in the last run (at most --max-details).\n"
              "# TYPE arcinspect_check_finding gauge\n"
              "arcinspect_check_finding{file=\"/arch/b.arc\",result=\"bad-size\"} 1\n"
              "arcinspect_check_finding{file=\"/arch/c|d\\n.arc\",result=\"bad-size\"} 1\n"
              "arcinspect_check_finding{file=\"/arch/\\\\xff\\\"q\\\".arc\",result=\"short\"} 1\n"
              "# HELP arcinspect_check_last_run_timestamp_seconds When the last run started, in seconds since "
              "1970.\n"
              "# TYPE arcinspect_check_last_run_timestamp_seconds gauge\n"
              "arcinspect_check_last_run_timestamp_seconds 1798502400\n"
              "# HELP arcinspect_check_run_duration_seconds How long the last run took.\n"
              "# TYPE arcinspect_check_run_duration_seconds gauge\n"
              "arcinspect_check_run_duration_seconds 0.250\n");
}

}  // namespace
