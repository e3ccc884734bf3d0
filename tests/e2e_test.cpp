// End-to-end tests: the built program on files laid out by the tests, with
// standard output and standard error captured separately.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "arc_block.h"
#include "expected.h"
#include "fixture.h"
#include "named_case.h"
#include "run_tool.h"
#include "trace.h"

namespace {

using namespace arctest;
// Found by argument-dependent lookup for the case types defined here.
using arctest::PrintTo;

// ---- one file, one line -----------------------------------------------------

struct LineCase {
    std::string name;
    Block block;
    std::uint64_t size;
    std::string out;
};

class ReportLine : public testing::TestWithParam<LineCase> {};

TEST_P(ReportLine, ExactToTheByte)
{
    const LineCase& c = GetParam();
    TempDir dir;
    write_arc(dir / "a.dat", c.block, c.size);
    const RunResult run = run_tool({"a.dat"}, {.directory = dir.path()});
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
}

Block b_with_dbname(std::string_view dbname)
{
    Block block = block_b();
    for (std::size_t i = 540; i < 548; ++i) block[i] = 0;
    put_text(block, 540, dbname);
    return block;
}

// The line of a thread-described a.dat of 8 blocks of 512 bytes, from its
// dbname item on.
std::string thread_line_from_dbname(std::string_view items)
{
    return "vellumhold/filename: a.dat ,blocksize: 512 ,nbblock: 8 ,size: 4096 ," +
           std::string(items);
}

// The items of a thread-described line from its dbname on, and its verdict.
std::string thread_items(std::string_view dbname, std::string_view thread_num, std::string_view seq_num,
                         std::string_view scn_start, std::string_view scn_stop, std::string_view request,
                         std::string_view verdict = "OK!")
{
    return "dbname: " + std::string(dbname) + " ,thread_num: " + std::string(thread_num) + " ,seq_num: " +
           std::string(seq_num) + " ,scn_start: " + std::string(scn_start) + " ,scn_stop: " +
           std::string(scn_stop) + " ,#request: " + std::string(request) + " ," + std::string(verdict) + "\n";
}

// Those of block_b(), with its dbname, thread and sequence numbers and start.
std::string prod_items(std::string_view scn_stop, std::string_view request, std::string_view verdict = "OK!")
{
    return thread_items("PROD", "0001", "0000000042", "0x000000001000", scn_stop, request, verdict);
}

// Those of block_b() with another dbname.
std::string items_with_dbname(std::string_view dbname)
{
    return thread_items(dbname, "0001", "0000000042", "0x000000001000", "0x000000002000", "4096");
}

INSTANTIATE_TEST_SUITE_P(
    Report, ReportLine,
    testing::Values(
        LineCase{"Plain", block_a(), 51200, line_a},
        LineCase{"PlainOneByteLonger", block_a(), 51201,
                 "filename: a.dat ,blocksize: 512 ,nbblock: 100 ,size: 51200 , BAD\n"},
        LineCase{"JustTheHeader", plain_block(1024, 0), 1024,
                 "filename: a.dat ,blocksize: 1024 ,nbblock: 1 ,size: 1024 , OK!\n"},
        LineCase{"Thread", block_b(), 4096, thread_line_from_dbname(prod_items("0x000000002000", "4096"))},
        LineCase{"OpenEnded", with_stop(block_b(), "0xffffffffffff"), 4096,
                 thread_line_from_dbname(prod_items("0xffffffffffff", "-1"))},
        LineCase{"StopJustBeforeStart", with_stop(block_b(), "0x000000000fff"), 4096,
                 thread_line_from_dbname(prod_items("0x000000000fff", "-1"))},
        // 0x7ffffff8 - -0x10 is past 2^31 and wraps.
        LineCase{"RequestWraps",
                 thread_block(512, 7, {"PROD", "0001", "0000000042", "-0x00000000010", "0x00007ffffff8"}),
                 4096,
                 thread_line_from_dbname(thread_items("PROD", "0001", "0000000042", "-0x00000000010",
                                                      "0x00007ffffff8", "-2147483640"))},
        LineCase{"SaturatedUpperCaseStop", with_stop(block_b(), "0xFFFFFFFFFFFF"), 4097,
                 thread_line_from_dbname(prod_items("0xFFFFFFFFFFFF", "2147479551", "BAD"))},
        // Only the exact lower-case text is open-ended.
        LineCase{"StopWithOneUpperCaseDigit", with_stop(block_b(), "0xfffffffffffF"), 4096,
                 thread_line_from_dbname(prod_items("0xfffffffffffF", "2147479551"))},
        LineCase{"EmptyDbname", b_with_dbname(""), 4096, thread_line_from_dbname(items_with_dbname(""))},
        LineCase{"FullWidthDbname", b_with_dbname("ABCDEFGHIJ"), 4096,
                 thread_line_from_dbname(items_with_dbname("ABCDEFGH"))},
        LineCase{"BytesWrittenUnchanged", b_with_dbname("\x80\xff%s\r\n\x1a\x01"), 4096,
                 thread_line_from_dbname(items_with_dbname("\x80\xff%s\r\n\x1a\x01"))},
        LineCase{"FullFields",
                 thread_block(512, 7,
                              {"DBNAME01", "12345", "98765432109", "0x000000001000", "0x000000002000"}),
                 4096,
                 thread_line_from_dbname(thread_items("DBNAME01", "1234", "9876543210", "0x000000001000",
                                                      "0x000000002000", "4096"))},
        LineCase{"LowerCaseMarkerIsPlain", [] {
                     Block block = block_b();
                     put_text(block, 604, "thread");
                     return block;
                 }(),
                 4096, "filename: a.dat ,blocksize: 512 ,nbblock: 8 ,size: 4096 , OK!\n"},
        LineCase{"NegativeBlocksize", plain_block(-512, 9), 1024,
                 "filename: a.dat ,blocksize: -512 ,nbblock: 10 ,size: -5120 , BAD\n"},
        LineCase{"LargestValues", plain_block(INT32_MIN, INT32_MAX), 1024,
                 "filename: a.dat ,blocksize: -2147483648 ,nbblock: -2147483648 ,size: 0 , BAD\n"},
        LineCase{"LongestLine",
                 thread_block(INT32_MIN, INT32_MIN,
                              {"DBNAME01", "1234", "9876543210", "+0x00000000001", "-0x0007fffffff"}),
                 1024,
                 "vellumhold/filename: a.dat ,blocksize: -2147483648 ,nbblock: -2147483647 ,size: "
                 "-2147483648 ,dbname: DBNAME01 ,thread_num: 1234 ,seq_num: 9876543210 ,scn_start: "
                 "+0x00000000001 ,scn_stop: -0x0007fffffff ,#request: -2147483648 ,BAD\n"},
        LineCase{"SizeWrapsToZero", plain_block(65536, 65535), 1024,
                 "filename: a.dat ,blocksize: 65536 ,nbblock: 65536 ,size: 0 , BAD\n"},
        LineCase{"SizeWrapsToZeroOn4GiB", plain_block(65536, 65535), four_gib,
                 "filename: a.dat ,blocksize: 65536 ,nbblock: 65536 ,size: 0 , OK!\n"},
        LineCase{"Over4GiBComparedModulo4GiB", block_a(), four_gib + 51200, line_a},
        // Sizes that differ only in their high bits.
        LineCase{"LargerBy64KiB", block_a(), 51200 + 65536,
                 "filename: a.dat ,blocksize: 512 ,nbblock: 100 ,size: 51200 , BAD\n"},
        LineCase{"LargerBy2GiB", block_a(), 51200 + (four_gib >> 1),
                 "filename: a.dat ,blocksize: 512 ,nbblock: 100 ,size: 51200 , BAD\n"},
        LineCase{"Over4GiBOneByteLonger", block_a(), four_gib + 51201,
                 "filename: a.dat ,blocksize: 512 ,nbblock: 100 ,size: 51200 , BAD\n"},
        LineCase{"NegativeSizeMatchesItsUnsignedValue", plain_block(-1024, 0), four_gib - 1024,
                 "filename: a.dat ,blocksize: -1024 ,nbblock: 1 ,size: -1024 , OK!\n"},
        // A read that translated line ends or stopped at Ctrl-Z, as a text
        // mode read does, would come up short or shift the magic number.
        LineCase{"ControlBytesInUnreadBytes", [] {
                     Block block = block_a();
                     put_text(block, 0, "\x1a\r\n\x1a");
                     put_text(block, 16, "\r\n\x1a\r\r\n\n\x1a");
                     put_text(block, 548, "\r\n\x1a");
                     put_text(block, 1020, "\x1a\r\n\x1a");
                     return block;
                 }(),
                 51200, line_a},
        LineCase{"MagicZero", with_magic(block_a(), 0), 51200, "error p_arc->magic = 0\n"},
        LineCase{"MagicReversed", with_magic(block_a(), 0x6D6C6B6Au), 51200,
                 "error p_arc->magic = 6D6C6B6A\n"},
        LineCase{"MagicHighBitSet", with_magic(block_b(), 0x80000000u), 4096,
                 "error p_arc->magic = 80000000\n"},
        LineCase{"MagicAllOnes", with_magic(block_a(), 0xFFFFFFFFu), 51200,
                 "error p_arc->magic = FFFFFFFF\n"}),
    case_name<LineCase>);

// ---- failures ---------------------------------------------------------------

TEST(Failures, ShortHeaderGivesOnlyTheReport)
{
    TempDir dir;
    Block block = block_a();
    write_arc(dir / "short.arc", block, 1023);
    write_bytes(dir / "empty.arc", 0);
    for (const char* name : {"short.arc", "empty.arc"}) {
        const RunResult run = run_tool({name}, {.directory = dir.path()});
        EXPECT_EQ(run.out, "") << name;
        EXPECT_EQ(run.err, report("get_size", 0)) << name;  // nothing has failed yet
    }
}

TEST(Failures, StatusQueryFailureEndsTheLineBare)
{
    if (!testing_native()) GTEST_SKIP() << not_native_reason();
    TempDir dir;
    write_arc(dir / "a.dat", block_a(), 51200);
    write_arc(dir / "b.dat", block_b(), 4096);
    const RunResult run =
        run_tool({"a.dat", "b.dat"},
                 {.directory = dir.path(), .environment = failing_status_query(EIO)});
    EXPECT_EQ(run.out, "filename: a.dat ,blocksize: 512 ,nbblock: 100 ,size: 51200 , \n" +
                           line_b.substr(0, line_b.size() - 4) + "\n");
    EXPECT_EQ(run.err, report("fstat", EIO) + report("fstat", EIO));
}

// Whatever start-up code left in the error number, the run starts with none.
TEST(Failures, FirstShortReadReportsNoErrorAfterStartUpCode)
{
    if (!testing_native()) GTEST_SKIP() << not_native_reason();
    TempDir dir;
    write_bytes(dir / "ten.arc", 10);
    const RunResult run =
        run_tool({"ten.arc"}, {.directory = dir.path(), .environment = preloading(EARLY_ERRNO_PATH)});
    EXPECT_EQ(run.err, report("get_size", 0));
}

TEST(Failures, OpenFailureBetweenTwoGoodFiles)
{
    TempDir dir;
    write_arc(dir / "a.dat", block_a(), 51200);
    write_arc(dir / "b.dat", block_b(), 4096);
    const RunResult run = run_tool({"a.dat", "missing.arc", "b.dat"}, {.directory = dir.path()});
    EXPECT_EQ(run.out, line_a + line_b);
    EXPECT_EQ(run.err, report("missing.arc", ENOENT));
}

// ---- arguments ----------------------------------------------------------------

TEST(Arguments, NoneWritesNothing)
{
    const RunResult run = run_tool({});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
}

TEST(Arguments, EveryArgumentIsAFileName)
{
    TempDir dir;
    write_arc(dir / "a.dat", block_a(), 51200);
    const RunResult run = run_tool({"-x", "--help", "-", "", "a.dat", "--", "a.dat", "100%s%n.arc"},
                                   {.directory = dir.path()});
    EXPECT_EQ(run.out, line_a + line_a);
    EXPECT_EQ(run.err, report("-x", ENOENT) + report("--help", ENOENT) + report("-", ENOENT) +
                           report("", ENOENT) + report("--", ENOENT) +
                           report("100%s%n.arc", ENOENT));
}

TEST(Arguments, NamesAreWrittenUnchanged)
{
    TempDir dir;
    // Names in Japanese, Greek and accented Latin, as UTF-8: a Windows
    // build gets them as UTF-8 too and prints the same bytes.
    std::vector<std::string> names = {"100%s%d%n.dat", "two  blanks", "\u65e5\u672c\u8a9e.arc",
                                      "\u03a9mega.arc", "caf\u00e9.arc"};
    if (!testing_windows()) {
        // Windows file names hold neither a line feed nor bytes that are not
        // UTF-8.
        names.insert(names.end(), {"\xff\xfe latin\xe9.dat", "line\nbreak"});
    }
    std::string expected;
    for (const std::string& name : names) {
        write_arc(dir / name, block_a(), 51200);
        expected += line_a_named(name);
    }
    const RunResult run = run_tool(names, {.directory = dir.path()});
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
}

// Names of any length, with the longest rest of a line after them: short
// names and names of several KiB alike are followed by the whole line, on
// a pipe and on a terminal.
TEST(Arguments, LongNamesKeepTheWholeLine)
{
    TempDir dir;
    write_arc(dir / "a.dat",
              thread_block(INT32_MIN, INT32_MIN,
                           {"DBNAME01", "1234", "9876543210", "+0x00000000001", "-0x0007fffffff"}),
              1024);
    const std::string head = "vellumhold/filename: ";
    const std::string rest =
        " ,blocksize: -2147483648 ,nbblock: -2147483647 ,size: -2147483648 ,dbname: DBNAME01 "
        ",thread_num: 1234 ,seq_num: 9876543210 ,scn_start: +0x00000000001 ,scn_stop: "
        "-0x0007fffffff ,#request: -2147483648 ,BAD\n";
    // The program stages a line in 1024 bytes before the stream gets it,
    // and a terminal's stream buffers 1024 bytes; a pipe's buffers 4096.
    constexpr std::size_t staged = 1024;
    constexpr std::size_t pipe_buffer = 4096;
    const std::size_t whole_line_fills = staged - head.size() - rest.size();
    const std::size_t head_and_name_fill = staged - head.size();
    const std::vector<std::size_t> lengths = {
        700,
        whole_line_fills - 1, whole_line_fills, whole_line_fills + 1,
        head_and_name_fill - 1, head_and_name_fill, head_and_name_fill + 1,
        staged - 1, staged, staged + 1,  // the name alone
        pipe_buffer - head.size() - rest.size() + 1};  // a line longer than a pipe's buffer
    std::vector<std::string> names;
    std::string expected;
    for (const std::size_t length : lengths) {
        const std::string name = path_to_a_dat(length);
        ASSERT_EQ(name.size(), length);
        names.push_back(name);
        expected += head + name + rest;
    }
    for (const Sink sink : {Sink::pipe, Sink::terminal}) {
        if (sink == Sink::terminal && testing_windows()) continue;  // a pseudo-terminal is Unix's
        const RunResult run = run_tool(names, {.out = sink, .directory = dir.path()});
        EXPECT_EQ(run.out, expected) << (sink == Sink::terminal ? "on a terminal" : "on a pipe");
        EXPECT_EQ(run.err, "");
    }
}

// Each "\n" the program writes ends a line as the platform's text streams
// do: LF on Unix, CR LF on Windows, on standard output and standard error.
TEST(LineEnds, AreThePlatforms)
{
    TempDir dir;
    write_arc(dir / "a.dat", block_a(), 51200);
    write_arc(dir / "m.dat", with_magic(block_a(), 0), 51200);
    const RunResult run = run_tool({"a.dat", "missing", "m.dat"}, {.directory = dir.path()});
    const std::string end = testing_windows() ? "\r\n" : "\n";
    EXPECT_EQ(run.raw_out, line_a.substr(0, line_a.size() - 1) + end + "error p_arc->magic = 0" + end);
    EXPECT_EQ(run.raw_err, "missing: " + text_of(ENOENT) + end);
}

// ---- the error number carried from file to file ---------------------------------

struct CarryCase {
    std::string name;
    std::vector<std::string> before;  // arguments ahead of the short file
    std::string err_before;           // what they write on standard error
    int carried;                      // the error number the short file reports
    // How the run starts: where standard output goes, whether standard
    // input is closed, and stdbuf's option if the program runs under it.
    Sink out = Sink::pipe;
    bool stdin_closed = false;
    std::string stdbuf;
};

class CarriedError : public testing::TestWithParam<CarryCase> {};

TEST_P(CarriedError, ShortReadReportsTheCurrentError)
{
    const CarryCase& c = GetParam();
    if (!c.stdbuf.empty() && !testing_native()) GTEST_SKIP() << not_native_reason();
    TempDir dir;
    write_arc(dir / "a.dat", block_a(), 51200);
    write_arc(dir / "open.arc", with_stop(block_b(), "0xffffffffffff"), 4096);
    write_arc(dir / "start.arc", with_start(block_b(), "0x0000a0000000"), 4096);
    write_arc(dir / "badmagic.arc", with_magic(with_stop(block_b(), "0xffffffffffff"), 0), 4096);
    write_bytes(dir / "ten.arc", 10);

    std::vector<std::string> args = c.before;
    args.push_back("ten.arc");
    std::vector<std::string> wrapper;
    if (!c.stdbuf.empty()) wrapper = {"stdbuf", c.stdbuf};
    const RunResult run = run_tool(
        args, {.out = c.out, .directory = dir.path(), .wrapper = wrapper, .stdin_closed = c.stdin_closed});
    EXPECT_EQ(run.err, c.err_before + report("get_size", c.carried));
}

INSTANTIATE_TEST_SUITE_P(
    Report, CarriedError,
    testing::Values(
        CarryCase{"NothingFailed", {"a.dat"}, "", 0},
        CarryCase{"AfterFailedOpen", {"missing"}, report("missing", ENOENT), ENOENT},
        CarryCase{"PastAGoodFile", {"missing", "a.dat", "a.dat"}, report("missing", ENOENT), ENOENT},
        CarryCase{"AfterSaturatedRange", {"open.arc"}, "", ERANGE},
        CarryCase{"AfterSaturatedStart", {"start.arc"}, "", ERANGE},
        CarryCase{"RangeAfterFailedOpen", {"missing", "open.arc"}, report("missing", ENOENT), ERANGE},
        CarryCase{"BadMagicConvertsNothing", {"badmagic.arc"}, "", 0},
        CarryCase{"BadMagicKeepsEarlierError", {"missing", "badmagic.arc"}, report("missing", ENOENT),
                  ENOENT},
        CarryCase{"AfterDirectory", {"."}, directory_report("."), directory_error()},
        CarryCase{"AfterShortRead", {"missing", "ten.arc"},
                  report("missing", ENOENT) + report("get_size", ENOENT), ENOENT},
        // Finding out where the streams go must leave no error behind (a
        // closed descriptor, a device that is no terminal), and a write that
        // fails must not change the error number.
        CarryCase{"StartWithStandardInputClosed", {}, "", 0, Sink::pipe, true},
        CarryCase{"StartWithOutputOnTheNullDevice", {}, "", 0, Sink::null_device},
        CarryCase{"FailedUnbufferedWrites", {"missing", "a.dat"}, report("missing", ENOENT), ENOENT,
                  Sink::full_device, false, "-o0"}),
    case_name<CarryCase>);

// The error report itself must leave the error number alone, whatever
// standard error is connected to.
struct SinkCase {
    std::string name;
    Sink sink;
};

class ReportOnStandardError : public testing::TestWithParam<SinkCase> {};

TEST_P(ReportOnStandardError, KeepsTheErrorNumber)
{
    if (testing_windows() && GetParam().sink == Sink::terminal) GTEST_SKIP() << "a pseudo-terminal is Unix's";
    TempDir dir;
    write_bytes(dir / "ten.arc", 10);
    const RunResult run = run_tool({"missing", "ten.arc", "ten.arc"},
                                   {.err = GetParam().sink, .directory = dir.path()});
    EXPECT_EQ(run.err, report("missing", ENOENT) + report("get_size", ENOENT) +
                           report("get_size", ENOENT));
}

INSTANTIATE_TEST_SUITE_P(Report, ReportOnStandardError,
                         testing::Values(SinkCase{"Pipe", Sink::pipe}, SinkCase{"File", Sink::regular_file},
                                         SinkCase{"Terminal", Sink::terminal}),
                         case_name<SinkCase>);

// ---- hostile surroundings ----------------------------------------------------------

struct StreamCase {
    std::string name;
    Sink out;
    Sink err;
};

class FailingWrites : public testing::TestWithParam<StreamCase> {};

// Thousands of lines, so that standard output is written many times over,
// then failures that go to standard error.
TEST_P(FailingWrites, NeitherReportedNorFatal)
{
    const StreamCase& c = GetParam();
    TempDir dir;
    write_arc(dir / "a.dat", block_a(), 51200);
    write_bytes(dir / "ten.arc", 10);
    std::vector<std::string> args(3000, "a.dat");
    args.insert(args.begin(), "missing");
    args.push_back("ten.arc");
    args.push_back("other");

    // Traced where strace can be run in place of the default wrapper: after
    // a descriptor's first failed write, no request goes to it again.
    std::string why;
    const std::string strace = default_wrapper().empty() ? find_strace(why) : "";
    const std::string trace = dir / "trace";
    std::vector<std::string> wrapper;
    std::vector<std::string> environment;
    if (!strace.empty()) {
        wrapper = strace_wrapper(strace, trace, {"-e", "trace=write,writev"});
        environment = {asan_options_when_traced()};
    }
    const RunResult run = run_tool(args, {.out = c.out, .err = c.err, .directory = dir.path(),
                                          .environment = environment, .wrapper = wrapper});
    if (!strace.empty()) {
        std::map<int, int> failed;  // descriptor: its failed writes, and every write after the first
        for (const TracedWrite& w : traced_writes(read_whole(trace))) {
            if (failed.count(w.fd) || w.result < 0) ++failed[w.fd];
        }
        for (const int fd : {1, 2}) {
            const bool fails = (fd == 1 ? c.out : c.err) != Sink::pipe;
            EXPECT_EQ(failed.count(fd), fails ? 1u : 0u) << "descriptor " << fd;
            if (fails) {
                EXPECT_EQ(failed[fd], 1) << "write requests to descriptor " << fd << " after it failed";
            }
        }
    }
    if (c.err == Sink::pipe) {
        // The failed writes neither show up nor change the error number.
        EXPECT_EQ(run.err, report("missing", ENOENT) + report("get_size", ENOENT) +
                               report("other", ENOENT));
    }
    if (c.out == Sink::pipe) {
        EXPECT_EQ(run.out.size(), 3000 * line_a.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FailingWrites,
    testing::Values(StreamCase{"OutputReaderGoesAway", Sink::early_reader, Sink::pipe},
                    StreamCase{"OutputReadOnly", Sink::read_only, Sink::pipe},
                    StreamCase{"OutputOnFullDevice", Sink::full_device, Sink::pipe},
                    StreamCase{"ErrorReaderGoesAway", Sink::pipe, Sink::early_reader},
                    StreamCase{"ErrorReadOnly", Sink::pipe, Sink::read_only},
                    StreamCase{"BothReadOnly", Sink::read_only, Sink::read_only},
                    StreamCase{"BothOnFullDevice", Sink::full_device, Sink::full_device}),
    case_name<StreamCase>);

// What the descriptor the archive gets shows is left to
// Surroundings/ClosedStandardDescriptors and Platform/OpenRead: here, only
// that the lines are the same.
TEST(Streams, StandardInputClosedChangesNoLine)
{
    TempDir dir;
    write_arc(dir / "a.dat", block_a(), 51200);
    write_arc(dir / "b.dat", block_b(), 4096);
    const RunResult run = run_tool({"a.dat", "b.dat"}, {.directory = dir.path(), .stdin_closed = true});
    EXPECT_EQ(run.out, line_a + line_b);
    EXPECT_EQ(run.err, "");
}

// ---- nothing beyond the header block ---------------------------------------------

TEST(HeaderOnly, ReadsOneBlockAndNoMore)
{
    // A FIFO shows exactly how much was taken from it: whatever the program
    // did not read is still there afterwards.
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const Block block = block_a();
    std::string content(reinterpret_cast<const char*>(block.data()), block.size());
    content += std::string(3000, 'x');
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));

    const RunResult run = run_tool({"fifo"}, {.directory = dir.path()});
    EXPECT_EQ(run.out, "filename: fifo ,blocksize: 512 ,nbblock: 100 ,size: 51200 , BAD\n");

    char rest[8192];
    EXPECT_EQ(read(fd, rest, sizeof rest), 3000);
    close(fd);
}

// Whether the process sleeps in an open call: /proc shows the number of
// the system call that a sleeping process is in.
bool asleep_in_open(int pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    if (!(file >> number)) return false;
#ifdef SYS_open
    if (number == SYS_open) return true;
#endif
    return number == SYS_openat;
}

// A FIFO with no writer yet: the program waits in its open until one
// arrives, then reads the header it writes.
TEST(HeaderOnly, WaitsForAFifosWriter)
{
    if (testing_windows()) {
        GTEST_SKIP() << "Wine opens a FIFO without waiting for a writer, and the program finds it empty";
    }
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Block block = block_a();
    std::atomic<int> program{0};
    std::atomic<bool> never_waited{false};
    std::thread writer([&] {
        // The writer opens only once the program waits in its open of the
        // FIFO: the one open call that sleeps. A program that never does
        // is given 30 s.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (program == 0 || !asleep_in_open(program)) {
            if (std::chrono::steady_clock::now() > deadline) {
                never_waited = true;
                return;
            }
            usleep(1000);
        }
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        // One write of less than PIPE_BUF bytes arrives whole.
        (void)!write(fd, block.data(), block.size());
        close(fd);
    });

    const RunResult run = run_tool(
        {"fifo"}, {.directory = dir.path(), .time_limit = 60, .started = [&](int pid) { program = pid; }});
    // A program that did not wait has left the writer waiting for a reader.
    const int release = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    close(release);
    EXPECT_FALSE(never_waited) << "the program never waited in its open of the FIFO";
    EXPECT_EQ(run.out, "filename: fifo ,blocksize: 512 ,nbblock: 100 ,size: 51200 , BAD\n");
    EXPECT_EQ(run.err, "");
}

}  // namespace
