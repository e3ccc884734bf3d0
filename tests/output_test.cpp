// End-to-end tests of the output path under faults at the destination: a
// write that fails once, would block or is interrupted, a file-size limit,
// a slow non-blocking reader, a status query that fails between the head of
// a line and its end, and a small stack. Whatever arrives on either stream
// is a prefix of the whole output, and the run always ends with status 0.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "arc_block.h"
#include "expected.h"
#include "fixture.h"
#include "named_case.h"
#include "run_tool.h"
#include "trace.h"

#include <fcntl.h>

namespace {

using namespace arctest;
using arctest::PrintTo;

// A run whose standard output fills many buffers, with error reports in
// the middle and at the end. Every line names a file of its own, so that a
// block lost or sent twice cannot pass for the lines that should follow.
struct ManyLines {
    std::vector<std::string> args;
    std::string out;
    std::string err;
};

ManyLines many_lines(const TempDir& dir, std::size_t lines)
{
    write_bytes(dir / "ten.arc", 10);
    ManyLines run;
    for (std::size_t i = 0; i < lines; ++i) {
        const std::string name = numbered_name("a", 10000 + i, ".dat");
        write_arc(dir / name, block_a(), 51200);
        if (i == lines / 2) run.args.push_back("missing");
        run.args.push_back(name);
        run.out += line_a_named(name);
    }
    run.args.push_back("other");
    run.args.push_back("ten.arc");
    run.err = report("missing", ENOENT) + report("other", ENOENT) + report("get_size", ENOENT);
    return run;
}

// `part` is what arrived of `whole`: its first bytes, and nothing else.
testing::AssertionResult is_prefix(const std::string& part, const std::string& whole)
{
    if (whole.compare(0, part.size(), part) == 0 && part.size() <= whole.size()) {
        return testing::AssertionSuccess();
    }
    std::size_t at = 0;
    while (at < part.size() && at < whole.size() && part[at] == whole[at]) ++at;
    return testing::AssertionFailure() << part.size() << " bytes arrived of " << whole.size()
                                       << ", differing from byte " << at << ": \""
                                       << part.substr(at, 80) << "\"";
}

// ---- faults injected into single write requests --------------------------------

struct InjectedCase {
    std::string name;
    std::vector<std::string> injects;  // strace's -e inject=... options
    bool out_cut;                      // standard output stops at the failed write
    bool err_lost;                     // standard error stops at the failed write
};

class InjectedWriteFault : public testing::TestWithParam<InjectedCase> {};

TEST_P(InjectedWriteFault, WhatArrivesIsAPrefix)
{
    const InjectedCase& c = GetParam();
    std::string why;
    const std::string strace = find_strace(why);
    if (strace.empty()) GTEST_SKIP() << why;
    TempDir dir;
    const ManyLines whole = many_lines(dir, 600);

    // Standard output is a file, written a block at a time; standard error
    // is written with one gathering write per report.
    std::vector<std::string> options = {"-e", "trace=write,writev,poll"};
    for (const std::string& inject : c.injects) options.insert(options.end(), {"-e", "inject=" + inject});
    const RunResult run = run_tool(whole.args, {.out = Sink::regular_file,
                                                .directory = dir.path(),
                                                .environment = {asan_options_when_traced()},
                                                .wrapper = strace_wrapper(strace, dir / "trace", options)});
    if (c.out_cut) {
        EXPECT_TRUE(is_prefix(run.out, whole.out));
        EXPECT_LT(run.out.size(), whole.out.size()) << "the failed write was made again";
        EXPECT_GT(run.out.size(), 0u) << "the first write was lost";
        EXPECT_TRUE(run.out.ends_with('\n')) << "a block that went out whole ends at a line end";
    } else {
        EXPECT_EQ(run.out, whole.out);
    }
    EXPECT_EQ(run.err, c.err_lost ? "" : whole.err);
}

INSTANTIATE_TEST_SUITE_P(
    Output, InjectedWriteFault,
    testing::Values(
        // A full disk that is freed again: nothing after the lost block.
        InjectedCase{"OutputFullOnce", {"write:error=ENOSPC:when=2"}, true, false},
        InjectedCase{"OutputBrokenOnce", {"write:error=EIO:when=3"}, true, false},
        // A write that takes nothing can make no progress: the stream ends.
        InjectedCase{"OutputTakesNothing", {"write:retval=0:when=2"}, true, false},
        InjectedCase{"OutputWouldBlock", {"write:error=EAGAIN:when=2..4"}, false, false},
        InjectedCase{"OutputInterrupted", {"write:error=EINTR:when=1..3"}, false, false},
        // A wait that fails, for whatever reason, says nothing certain about
        // the descriptor: the stream pauses and writes again.
        InjectedCase{"WaitInterrupted", {"write:error=EAGAIN:when=2", "poll:error=EINTR:when=1"}, false, false},
        InjectedCase{"WaitOutOfMemory", {"write:error=EAGAIN:when=2..3", "poll:error=ENOMEM:when=1..2"}, false,
                     false},
        InjectedCase{"WaitFails", {"write:error=EAGAIN:when=2", "poll:error=EINVAL:when=1"}, false, false},
        InjectedCase{"ErrorFullOnce", {"writev:error=ENOSPC:when=1"}, false, true},
        InjectedCase{"ErrorWouldBlock", {"writev:error=EAGAIN:when=1..2"}, false, false},
        InjectedCase{"ErrorInterrupted", {"writev:error=EINTR:when=2"}, false, false}),
    case_name<InjectedCase>);

// ---- a file-size limit ------------------------------------------------------------

// A run whose standard error gets many reports, each after a line.
ManyLines many_reports(const TempDir& dir)
{
    write_arc(dir / "a.dat", block_a(), 51200);
    ManyLines run;
    for (int i = 0; i < 200; ++i) {
        run.args.insert(run.args.end(), {"missing", "a.dat"});
        run.out += line_a;
        run.err += report("missing", ENOENT);
    }
    return run;
}

struct LimitCase {
    std::string name;
    bool on_errors;       // the limit binds standard error's file, not standard output's
    std::uint64_t limit;  // not a whole number of blocks or reports
};

class FileSizeLimit : public testing::TestWithParam<LimitCase> {};

// The limit cuts a write short, and the next one fails with EFBIG instead
// of ending the process by SIGXFSZ.
TEST_P(FileSizeLimit, StreamStopsAtTheLimitAndTheRunGoesOn)
{
    const LimitCase& c = GetParam();
    if (testing_windows()) GTEST_SKIP() << "Windows has no file-size limit";
    if (!default_wrapper().empty()) GTEST_SKIP() << "the limit would bind the wrapper's own files too";
    TempDir dir;
    const ManyLines whole = c.on_errors ? many_reports(dir) : many_lines(dir, 600);
    const RunResult run =
        run_tool(whole.args, {.out = c.on_errors ? Sink::pipe : Sink::regular_file,
                              .err = c.on_errors ? Sink::regular_file : Sink::pipe,
                              .directory = dir.path(),
                              .file_size_limit = c.limit});
    const std::string& limited = c.on_errors ? run.err : run.out;
    EXPECT_TRUE(is_prefix(limited, c.on_errors ? whole.err : whole.out));
    EXPECT_EQ(limited.size(), c.limit);
    EXPECT_EQ(c.on_errors ? run.out : run.err, c.on_errors ? whole.out : whole.err);
}

INSTANTIATE_TEST_SUITE_P(Output, FileSizeLimit,
                         testing::Values(LimitCase{"OnOutput", false, 10000}, LimitCase{"OnErrors", true, 1000}),
                         case_name<LimitCase>);

// ---- a non-blocking destination -----------------------------------------------------

struct SlowCase {
    std::string name;
    Sink out;
    std::vector<std::string> stdbuf;  // stdbuf and its option, if the program runs under it
};

class SlowDestination : public testing::TestWithParam<SlowCase> {};

// A parent left the destination non-blocking, and it fills up whenever the
// program writes: the program waits for room instead of dropping lines,
// goes on with what a write took only in part (a buffer larger than the
// pipe), and leaves the descriptor's flags as they were.
TEST_P(SlowDestination, GetsEveryLine)
{
    const SlowCase& c = GetParam();
    if (testing_windows()) GTEST_SKIP() << "a non-blocking pipe or terminal is Unix's";
    if (!c.stdbuf.empty() && !testing_native()) GTEST_SKIP() << not_native_reason();
    TempDir dir;
    const ManyLines whole = many_lines(dir, 3000);
    const RunResult run = run_tool(whole.args, {.out = c.out, .directory = dir.path(), .wrapper = c.stdbuf});
    EXPECT_TRUE(is_prefix(run.out, whole.out));
    EXPECT_EQ(run.out.size(), whole.out.size());
    EXPECT_EQ(run.err, whole.err);
    EXPECT_GT(run.times_full, 0) << "the destination never filled";
    EXPECT_NE(run.out_status_flags & O_NONBLOCK, 0) << "the program cleared O_NONBLOCK";
}

INSTANTIATE_TEST_SUITE_P(
    Output, SlowDestination,
    testing::Values(SlowCase{"Pipe", Sink::slow_nonblocking_pipe, {}},
                    SlowCase{"PipeUnbuffered", Sink::slow_nonblocking_pipe, {"stdbuf", "-o0"}},
                    SlowCase{"PipeBehindALargerBuffer", Sink::slow_nonblocking_pipe, {"stdbuf", "-o100000"}},
                    SlowCase{"TerminalWithInputTypedAhead", Sink::slow_nonblocking_terminal, {}}),
    case_name<SlowCase>);

class WaitForRoom : public testing::TestWithParam<SlowCase> {};

// Every write that would block is followed by one wait for room to write,
// with no time limit: not a loop that tries again at once, nor a poll for
// input (a terminal with input typed ahead would answer it at once).
TEST_P(WaitForRoom, OnceForEveryBlockedWrite)
{
    std::string why;
    const std::string strace = find_strace(why);
    if (strace.empty()) GTEST_SKIP() << why;
    TempDir dir;
    const ManyLines whole = many_lines(dir, 1000);
    const std::string trace = dir / "trace";
    const RunResult run = run_tool(
        whole.args, {.out = GetParam().out,
                     .directory = dir.path(),
                     .environment = {asan_options_when_traced()},
                     .wrapper = strace_wrapper(strace, trace,
                                               {"-e", "trace=write,writev,poll,ppoll,select,clock_nanosleep,nanosleep"})});
    EXPECT_EQ(run.out, whole.out);

    const std::string calls = read_whole(trace);
    static const std::regex wait_call(R"re(^(poll|ppoll|select)\(.*$)re");
    static const std::regex wait_for_room(R"re(^poll\(\[\{fd=1, events=POLLOUT\}\], 1, -1\) += 1 .*$)re");
    std::istringstream lines(calls);
    static const std::regex sleep_call(R"re(^(clock_nanosleep|nanosleep)\(.*$)re");
    int waits = 0;
    int sleeps = 0;
    for (std::string line; std::getline(lines, line);) {
        sleeps += std::regex_match(line, sleep_call);
        if (!std::regex_match(line, wait_call)) continue;
        ++waits;
        EXPECT_TRUE(std::regex_match(line, wait_for_room)) << line;
    }
    // A wait that says "writable" is followed by a write that takes bytes:
    // no pause.
    EXPECT_EQ(sleeps, 0);
    int blocked = 0;
    for (const TracedWrite& w : traced_writes(calls)) blocked += w.fd == 1 && w.error == "EAGAIN";
    EXPECT_GT(blocked, 0) << "no write would block";
    EXPECT_EQ(waits, blocked);
}

INSTANTIATE_TEST_SUITE_P(Output, WaitForRoom,
                         testing::Values(SlowCase{"Pipe", Sink::slow_nonblocking_pipe, {}},
                                         SlowCase{"TerminalWithInputTypedAhead",
                                                  Sink::slow_nonblocking_terminal, {}}),
                         case_name<SlowCase>);

// A destination whose wait says "writable" while its write keeps refusing
// (a FUSE file system can): after each refusal that followed such a wait,
// one pause, 1 ms and doubling up to 128 ms, and then the whole output.
// The program's block writes are its only write calls here.
TEST(Output, WritesRefusedAfterAGoodWaitPause)
{
    std::string why;
    const std::string strace = find_strace(why);
    if (strace.empty()) GTEST_SKIP() << why;
    TempDir dir;
    write_arc(dir / "a.dat", block_a(), 51200);
    const std::vector<std::string> args(10, "a.dat");
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) out += line_a;
    const std::string trace = dir / "trace";
    const RunResult run = run_tool(
        args, {.out = Sink::regular_file,
               .directory = dir.path(),
               .environment = {asan_options_when_traced()},
               .wrapper = strace_wrapper(strace, trace,
                                         {"-e", "trace=write,poll,clock_nanosleep,nanosleep", "-e",
                                          "inject=write:error=EAGAIN:when=1..12"})});
    EXPECT_EQ(run.out, out);

    // Each call by name, a pause by its length in milliseconds.
    static const std::regex call(R"re(^(\w+)\((.*)\) += .*$)re");
    static const std::regex pause_length(R"re(\{tv_sec=(\d+), tv_nsec=(\d+)\})re");
    std::vector<std::string> calls;
    std::istringstream lines(read_whole(trace));
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, call)) continue;
        std::string name = m[1];
        std::smatch length;
        const std::string args_text = m[2];
        if (name.ends_with("sleep") && std::regex_search(args_text, length, pause_length)) {
            name = "pause " + std::to_string(std::stol(length[1]) * 1000 + std::stol(length[2]) / 1000000);
        }
        calls.push_back(name);
    }
    std::vector<std::string> expected = {"write", "poll"};
    for (const int ms : {1, 2, 4, 8, 16, 32, 64, 128, 128, 128, 128}) {
        expected.insert(expected.end(), {"write", "poll", "pause " + std::to_string(ms)});
    }
    expected.push_back("write");
    EXPECT_EQ(calls, expected);
}

// No descriptor to spare (ulimit -n 0: every open fails, and so does every
// wait, poll refusing more descriptors than the limit), and a full
// non-blocking standard error: every report still arrives. Only the static
// program can start with no descriptor to load its libraries.
TEST(Output, FullErrorStreamWithNoDescriptorsToSpare)
{
    const std::string program = ARCINSPECT_STATIC_PATH;
    if (program.empty()) GTEST_SKIP() << "this build has no static program";
    if (!testing_native()) GTEST_SKIP() << "the static program is this machine's, and is tested on it natively";
    if (!default_wrapper().empty()) GTEST_SKIP() << "the limit would bind the wrapper too";
    TempDir dir;
    std::vector<std::string> args;
    std::string err;
    for (std::size_t i = 0; i < 3000; ++i) {
        args.push_back(numbered_name("missing-archive-", 10000 + i, ".arc"));
        err += report(args.back(), EMFILE);
    }
    // A stream that spins instead of pausing never sleeps, so the reader
    // never reads: the time limit ends that.
    const RunResult run = run_tool(args, {.err = Sink::slow_nonblocking_pipe,
                                          .directory = dir.path(),
                                          .open_files_limit = 0,
                                          .time_limit = 60,
                                          .program = program});
    EXPECT_EQ(run.err.size(), err.size());
    EXPECT_TRUE(is_prefix(run.err, err));
    EXPECT_GT(run.times_full, 0) << "standard error never filled";
}

// ---- a failing status query between a line's head and its end ------------------------

struct OrderCase {
    std::string name;
    std::vector<std::string> wrapper;  // stdbuf with its mode, or a neutral command
    Sink out;
    std::string file_name;
    std::string both;  // standard output and standard error together
};

class StatusFailureOrder : public testing::TestWithParam<OrderCase> {};

const std::string head_of_q = "q ,blocksize: 512 ,nbblock: 100 ,size: 51200 , ";

// Both streams go into one destination: the "fstat" report comes after
// whatever the stream had delivered of the line's head by then.
TEST_P(StatusFailureOrder, ReportFollowsWhatTheStreamDelivered)
{
    const OrderCase& c = GetParam();
    if (!testing_native()) GTEST_SKIP() << not_native_reason();
    if (find_program(c.wrapper[0]).empty()) GTEST_SKIP() << c.wrapper[0] << " is not installed";
    TempDir dir;
    write_arc(dir / c.file_name, block_a(), 51200);
    const RunResult run =
        run_tool({c.file_name}, {.out = c.out,
                                 .err = Sink::same_as_out,
                                 .directory = dir.path(),
                                 .environment = failing_status_query(EIO),
                                 .wrapper = c.wrapper});
    EXPECT_EQ(run.out, c.both);
}

INSTANTIATE_TEST_SUITE_P(
    Output, StatusFailureOrder,
    testing::Values(
        OrderCase{"Unbuffered", {"stdbuf", "-o0"}, Sink::pipe, "q",
                  "filename: " + head_of_q + report("fstat", EIO) + "\n"},
        OrderCase{"ByLineWithLineEndInName", {"stdbuf", "-oL"}, Sink::pipe, "line\nq",
                  "filename: line\n" + report("fstat", EIO) + head_of_q + "\n"},
        OrderCase{"TerminalWithLineEndInName", {"env"}, Sink::terminal, "line\nq",
                  "filename: line\n" + report("fstat", EIO) + head_of_q + "\n"},
        // Everything through the last line end, not the first.
        OrderCase{"TerminalWithTwoLineEndsInName", {"env"}, Sink::terminal, "line\nline\nq",
                  "filename: line\nline\n" + report("fstat", EIO) + head_of_q + "\n"},
        // Fully buffered, the head is still in the buffer when the report goes.
        OrderCase{"FullyBuffered", {"env"}, Sink::pipe, "q",
                  report("fstat", EIO) + "filename: " + head_of_q + "\n"}),
    case_name<OrderCase>);

struct OrderAfterCase {
    std::string name;
    std::vector<std::string> wrapper;      // stdbuf with its mode, or a neutral command
    std::vector<std::string> environment;  // what standard output's status query shows
    Sink out;
    std::vector<std::string> args;
    std::string both;
};

class StatusFailureOrderAfter : public testing::TestWithParam<OrderAfterCase> {};

// The same with small and odd buffers, and what comes after: the buffer
// that the destination's block size or stdbuf gives is the one used.
TEST_P(StatusFailureOrderAfter, ReportFollowsWhatTheStreamDelivered)
{
    const OrderAfterCase& c = GetParam();
    if (!testing_native()) GTEST_SKIP() << not_native_reason();
    if (find_program(c.wrapper[0]).empty()) GTEST_SKIP() << c.wrapper[0] << " is not installed";
    TempDir dir;
    for (const char* name : {"q", "qqqqq"}) write_arc(dir / name, block_a(), 51200);
    std::vector<std::string> environment = failing_status_query(EIO);
    environment.insert(environment.end(), c.environment.begin(), c.environment.end());
    const RunResult run = run_tool(c.args, {.out = c.out,
                                            .err = Sink::same_as_out,
                                            .directory = dir.path(),
                                            .environment = environment,
                                            .wrapper = c.wrapper});
    EXPECT_EQ(run.out, c.both);
}

INSTANTIATE_TEST_SUITE_P(
    Output, StatusFailureOrderAfter,
    testing::Values(
        // A buffer of one byte: the head, longer, goes out at once; the line
        // end waits in the buffer, after the next report.
        OrderAfterCase{"OneByteBlocks", {"env"}, stdout_block_size(1), Sink::regular_file, {"q", "missing"},
                       "filename: " + head_of_q + report("fstat", EIO) + report("missing", ENOENT) + "\n"},
        // No block size: the C library's buffer, which holds the head.
        OrderAfterCase{"NoBlockSize", {"env"}, stdout_block_size(0), Sink::regular_file, {"q"},
                       report("fstat", EIO) + "filename: " + head_of_q + "\n"},
        // A head of 57 bytes fills a buffer of 57 exactly and waits; one of
        // 61 goes out before its report.
        OrderAfterCase{"StdbufOf57", {"stdbuf", "-o57"}, {}, Sink::pipe, {"q", "qqqqq"},
                       report("fstat", EIO) + "filename: " + head_of_q + "\nfilename: qqqq" + head_of_q +
                           report("fstat", EIO) + "\n"}),
    case_name<OrderAfterCase>);

// ---- error reports ---------------------------------------------------------------------

// One write request per report, whatever the length of the name, and no
// large formatting buffer on the stack.
TEST(ErrorReports, OneWriteRequestEach)
{
    std::string why;
    const std::string strace = find_strace(why);
    if (strace.empty()) GTEST_SKIP() << why;
    TempDir dir;
    write_bytes(dir / "ten.arc", 10);
    const std::string long_name(20000, 'n');
    const std::string trace = dir / "trace";
    const RunResult run =
        run_tool({long_name, "", "ten.arc"},
                 {.directory = dir.path(),
                  .environment = {asan_options_when_traced()},
                  .wrapper = {strace, "-qq", "-o", trace, "-e", "trace=write,writev"}});
    EXPECT_EQ(run.err, report(long_name, ENAMETOOLONG) + report("", ENOENT) +
                           report("get_size", ENOENT));

    const std::string calls = read_whole(trace);
    static const std::regex to_stderr(R"re(^writev?\(2,)re");
    std::istringstream lines(calls);
    int writes = 0;
    for (std::string line; std::getline(lines, line);) writes += std::regex_search(line, to_stderr);
    EXPECT_EQ(writes, 3) << calls.substr(0, 2000);
}

TEST(ErrorReports, FitASmallStack)
{
    if (testing_windows()) GTEST_SKIP() << "a stack limit is Unix's";
    if (!default_wrapper().empty()) GTEST_SKIP() << "the wrapper needs a stack of its own";
    if (built_with_sanitizer) GTEST_SKIP() << "the sanitizer's runtime needs a large stack";
    TempDir dir;
    write_arc(dir / "a.dat", block_a(), 51200);
    write_bytes(dir / "ten.arc", 10);
    // The stack's start moves from run to run: several runs, so that one
    // lucky placement cannot hide a large buffer.
    for (int i = 0; i < 8; ++i) {
        const RunResult run = run_tool({"missing", "a.dat", "ten.arc"},
                                       {.directory = dir.path(),
                                        .bare_environment = true,
                                        .stack_limit = 16 * 1024});
        EXPECT_EQ(run.out, line_a);
        EXPECT_EQ(run.err, report("missing", ENOENT) + report("get_size", ENOENT));
    }
}

}  // namespace
