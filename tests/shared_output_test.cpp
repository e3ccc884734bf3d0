// End-to-end tests of output that shares its destination: both streams in
// one file (">log 2>&1"), parallel runs into one file or pipe (xargs -P), and
// where write requests end for every kind of destination and stdbuf setting.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "arc_block.h"
#include "expected.h"
#include "fixture.h"
#include "named_case.h"
#include "run_tool.h"
#include "trace.h"

namespace {

using namespace arctest;
using arctest::PrintTo;

// The program a test runs: the one under test, or this build's static one,
// which runs only here, as a program of its own. "" with the reason where
// there is none to run.
std::string program_for(bool static_build, std::string& why_not)
{
    if (!static_build) return tool_path();
    const std::string program = ARCINSPECT_STATIC_PATH;
    if (program.empty()) {
        why_not = "this build has no static program";
    } else if (!testing_native()) {
        why_not = "the static program is this machine's, and is tested on it natively";
    } else if (!default_wrapper().empty()) {
        why_not = "Valgrind misreads a static C library's allocator; the static program is tested without it";
    } else {
        return program;
    }
    return "";
}

std::vector<std::string> sorted(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A run over many archives of names of ordinary length, every 7th of them
// missing: its lines, standard output's and standard error's together.
struct Archives {
    std::vector<std::string> names;
    std::vector<std::string> lines;
};

Archives many_archives(const TempDir& dir, std::size_t count)
{
    Archives archives;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = numbered_name("a", 100000 + i, ".arc");
        archives.names.push_back(name);
        if (i % 7 == 3) {
            archives.lines.push_back(report(name, ENOENT));
            continue;
        }
        const std::string seq = std::to_string(1000000000 + i);
        write_arc(dir / name, i % 2 ? block_a() : thread_block(512, 7, {"PROD", "0001", seq, "0x1000", "0x2000"}),
                  i % 3 ? 4096 : 51200);
        archives.lines.push_back(
            (i % 2 ? "filename: " + name + " ,blocksize: 512 ,nbblock: 100 ,size: 51200 , "
                   : "vellumhold/filename: " + name + " ,blocksize: 512 ,nbblock: 8 ,size: 4096 ,dbname: PROD "
                     ",thread_num: 0001 ,seq_num: " + seq + " ,scn_start: 0x1000 ,scn_stop: 0x2000 ,#request: 4096 ,") +
            ((i % 2 == 0) == (i % 3 != 0) ? "OK!\n" : "BAD\n"));
    }
    return archives;
}

// ---- both streams in one file --------------------------------------------------

struct ProgramCase {
    std::string name;
    bool static_build;
};

class BothStreamsInOneFile : public testing::TestWithParam<ProgramCase> {};

// ">log 2>&1": the error reports land between whole lines.
TEST_P(BothStreamsInOneFile, KeepEveryLineWhole)
{
    std::string why;
    const std::string program = program_for(GetParam().static_build, why);
    if (program.empty()) GTEST_SKIP() << why;
    TempDir dir;
    const Archives archives = many_archives(dir, 1000);
    const RunResult run = run_tool(archives.names, {.out = Sink::regular_file,
                                                    .err = Sink::same_as_out,
                                                    .directory = dir.path(),
                                                    .program = program});
    EXPECT_EQ(sorted(lines_of(run.out)), sorted(archives.lines));
}

const auto programs = testing::Values(ProgramCase{"Dynamic", false}, ProgramCase{"Static", true});

INSTANTIATE_TEST_SUITE_P(SharedOutput, BothStreamsInOneFile, programs, case_name<ProgramCase>);

// On a terminal, a line longer than its buffer still ends before the next
// error report.
TEST(SharedOutput, LongLineOnATerminalEndsBeforeTheNextReport)
{
    if (testing_windows()) GTEST_SKIP() << "a pseudo-terminal is Unix's";
    TempDir dir;
    // 1025 bytes of line: 60 bytes of it besides the name.
    const std::string name = path_to_a_dat(1025 - 60);
    write_arc(dir / "a.dat", block_a(), 51200);
    const std::string line = line_a_named(name);
    ASSERT_EQ(line.size(), 1025u);
    const RunResult run = run_tool({name, "missing", name},
                                   {.out = Sink::terminal, .err = Sink::same_as_out, .directory = dir.path()});
    EXPECT_EQ(run.out, line + report("missing", ENOENT) + line);
}

// ---- lines with long names ----------------------------------------------------

struct LongNameCase {
    std::string name;
    std::size_t name_length;
    bool thread;         // a thread-described header, whose line is longer
    Sink out;            // where both streams go
    std::string stdbuf;  // stdbuf's option, if the program runs under it
    bool static_build = false;
};

class LongName : public testing::TestWithParam<LongNameCase> {};

// ">log 2>&1" with a missing name after a long one: the line reaches the
// stream as one text and goes out in one write request, so the report
// lands before or after all of it.
TEST_P(LongName, LineStaysWholeBesideTheNextReport)
{
    const LongNameCase& c = GetParam();
    std::string why;
    const std::string program = program_for(c.static_build, why);
    if (program.empty()) GTEST_SKIP() << why;
    if (!c.stdbuf.empty() && !testing_native()) GTEST_SKIP() << not_native_reason();
    TempDir dir;
    write_arc(dir / "a.dat", block_a(), 51200);
    write_arc(dir / "b.dat", block_b(), 4096);
    const std::string name = padded_path(c.name_length, c.thread ? "b.dat" : "a.dat");
    std::vector<std::string> wrapper;
    if (!c.stdbuf.empty()) wrapper = {"stdbuf", c.stdbuf};
    const RunResult run = run_tool({name, "missing"}, {.out = c.out,
                                                       .err = Sink::same_as_out,
                                                       .directory = dir.path(),
                                                       .wrapper = wrapper,
                                                       .program = program});
    const std::string line = c.thread ? line_b_named(name) : line_a_named(name);
    EXPECT_EQ(sorted(lines_of(run.out)), sorted({line, report("missing", ENOENT)}));
}

INSTANTIATE_TEST_SUITE_P(
    SharedOutput, LongName,
    testing::Values(
        // Lines longer than a file's 4096-byte buffer.
        LongNameCase{"PlainNameOf4090IntoAFile", 4090, false, Sink::regular_file, ""},
        LongNameCase{"ThreadNameOf4080IntoAFile", 4080, true, Sink::regular_file, ""},
        LongNameCase{"StaticPlainNameOf4090IntoAFile", 4090, false, Sink::regular_file, "", true},
        LongNameCase{"StaticThreadNameOf4080IntoAFile", 4080, true, Sink::regular_file, "", true},
        // Longer than a pipe's buffer on Windows, 2048 bytes.
        LongNameCase{"NameOf2100IntoAPipe", 2100, false, Sink::pipe, ""},
        LongNameCase{"NameOf1100UnderStdbufOf1024", 1100, false, Sink::regular_file, "-o1024"}),
    case_name<LongNameCase>);

// Under stdbuf -o0 a line of any length is one write request: lines longer
// than the report's staging, 1024 bytes, among them.
TEST(SharedOutput, UnbufferedLineOfALongNameIsOneWriteRequest)
{
    std::string why;
    const std::string strace = find_strace(why);
    if (strace.empty()) GTEST_SKIP() << why;
    if (find_program("stdbuf").empty()) GTEST_SKIP() << "stdbuf is not installed";
    TempDir dir;
    write_arc(dir / "a.dat", block_a(), 51200);
    write_arc(dir / "b.dat", block_b(), 4096);
    const std::vector<std::string> names = {padded_path(850, "b.dat"), padded_path(968, "a.dat"), "a.dat",
                                            padded_path(3000, "b.dat")};
    std::vector<std::size_t> lines;
    std::string out;
    for (const std::string& name : names) {
        const std::string line = name.ends_with("b.dat") ? line_b_named(name) : line_a_named(name);
        out += line;
        lines.push_back(line.size());
    }
    const std::string trace = dir / "trace";
    std::vector<std::string> wrapper = strace_wrapper(strace, trace, {"-e", "trace=write,writev"});
    wrapper.insert(wrapper.begin(), {"stdbuf", "-o0"});
    const RunResult run = run_tool(names, {.directory = dir.path(),
                                           .environment = {asan_options_when_traced()},
                                           .wrapper = wrapper});
    EXPECT_EQ(run.out, out);
    const std::vector<std::size_t> made = requested_sizes(read_whole(trace), 1);
    EXPECT_EQ(made, lines);
}

// ---- parallel runs -------------------------------------------------------------

struct ParallelCase {
    std::string name;
    Sink out;  // where all of the runs write
    bool static_build;
};

class ParallelRuns : public testing::TestWithParam<ParallelCase> {};

// xargs -P16 into one file (">" or ">>") or one pipe: every line whole, and
// the same lines as one run over all the names.
TEST_P(ParallelRuns, KeepEveryLineWhole)
{
    const ParallelCase& c = GetParam();
    std::string why;
    const std::string program = program_for(c.static_build, why);
    if (program.empty()) GTEST_SKIP() << why;
    TempDir dir;
    const Archives archives = many_archives(dir, 3000);
    {
        std::ofstream names(dir / "names", std::ios::binary);
        for (const std::string& name : archives.names) names << name << '\0';
    }
    // Under qemu-user the emulator runs each program; Valgrind would only
    // slow sixteen of them down.
    const std::vector<std::string> wrapper = in_shell("exec xargs -0 -P16 -n200 \"$@\" < names");
    const RunResult run = run_tool({}, {.out = c.out,
                                        .err = Sink::same_as_out,
                                        .directory = dir.path(),
                                        .wrapper = wrapper,
                                        .program = program});
    EXPECT_EQ(sorted(lines_of(run.out)), sorted(archives.lines));
}

INSTANTIATE_TEST_SUITE_P(
    SharedOutput, ParallelRuns,
    testing::Values(ParallelCase{"IntoAFile", Sink::regular_file, false},
                    ParallelCase{"AppendingToAFile", Sink::appended_file, false},
                    ParallelCase{"IntoAPipe", Sink::pipe, false},
                    ParallelCase{"StaticIntoAFile", Sink::regular_file, true},
                    ParallelCase{"StaticAppendingToAFile", Sink::appended_file, true},
                    ParallelCase{"StaticIntoAPipe", Sink::pipe, true}),
    case_name<ParallelCase>);

struct ParallelLongCase {
    std::string name;
    Sink out;
    Sink err;               // with standard output, or apart
    std::size_t shortest;   // the names' lengths run from this
    std::size_t longest;    // to this, in turn
    std::size_t names;
    std::string parallel;   // xargs -P's figure
    bool static_build = false;
};

class ParallelLongNames : public testing::TestWithParam<ParallelLongCase> {};

// Lines longer than their run's buffer, of runs that write at once into one
// file or onto one terminal: each line is one write request, and lands
// whole. (Error reports this long would break on a shared pipe, which
// takes no more than PIPE_BUF bytes whole: a file takes them.)
TEST_P(ParallelLongNames, KeepEveryLineWhole)
{
    const ParallelLongCase& c = GetParam();
    std::string why;
    const std::string program = program_for(c.static_build, why);
    if (program.empty()) GTEST_SKIP() << why;
    if (testing_windows()) {
        GTEST_SKIP() << "a Windows command line holds 32767 characters, fewer than 20 such names; "
                        "LongName.NameOf2100IntoAPipe covers a line longer than its buffer there";
    }
    TempDir dir;
    write_arc(dir / "a.dat", block_a(), 51200);
    write_arc(dir / "b.dat", block_b(), 4096);
    std::vector<std::string> out;
    std::vector<std::string> err;
    {
        std::ofstream names(dir / "names", std::ios::binary);
        for (std::size_t i = 0; i < c.names; ++i) {
            const std::size_t length = c.shortest + i % (c.longest - c.shortest + 1);
            const char* file = i % 7 == 3 ? "missing.arc" : i % 2 ? "b.dat" : "a.dat";
            const std::string name = padded_path(length, file);
            names << name << '\0';
            if (i % 7 == 3) {
                (c.err == Sink::same_as_out ? out : err).push_back(report(name, ENOENT));
            } else {
                out.push_back(i % 2 ? line_b_named(name) : line_a_named(name));
            }
        }
    }
    const std::vector<std::string> wrapper = in_shell("exec xargs -0 -P" + c.parallel + " -n20 \"$@\" < names");
    const RunResult run = run_tool({}, {.out = c.out, .err = c.err, .directory = dir.path(), .wrapper = wrapper,
                                        .program = program});
    EXPECT_EQ(sorted(lines_of(run.out)), sorted(out));
    EXPECT_EQ(sorted(lines_of(run.err)), sorted(err));
}

INSTANTIATE_TEST_SUITE_P(
    SharedOutput, ParallelLongNames,
    testing::Values(
        ParallelLongCase{"IntoAFileNamesOf4087To4095", Sink::regular_file, Sink::regular_file, 4087, 4095, 800,
                         "8"},
        ParallelLongCase{"AppendingToAFileNamesOf4087To4095", Sink::appended_file, Sink::regular_file, 4087,
                         4095, 800, "8"},
        ParallelLongCase{"OntoATerminalNamesOf1100", Sink::terminal, Sink::same_as_out, 1100, 1110, 2000, "4"},
        ParallelLongCase{"StaticIntoAFileNamesOf4087To4095", Sink::regular_file, Sink::regular_file, 4087,
                         4095, 800, "8", true},
        ParallelLongCase{"StaticOntoATerminalNamesOf1100", Sink::terminal, Sink::same_as_out, 1100, 1110, 2000,
                         "4", true}),
    case_name<ParallelLongCase>);

// ---- where write requests end ----------------------------------------------------

// Lines of many lengths: the first 63 fill 4096 bytes exactly, and the rest
// run past 100,000 bytes.
struct VariedLines {
    std::vector<std::string> args;
    std::vector<std::string> lines;
    std::string out;
};

VariedLines varied_lines(const TempDir& dir)
{
    VariedLines v;
    const std::vector<std::string> names = {"a.dat",    "ab.dat",    "abc.dat",    "abcd.dat",
                                            "abcde.dat", "abcdef.dat", "abcdefg.dat", "abcdefgh.dat"};
    for (const std::string& name : names) write_arc(dir / name, block_a(), 51200);
    const auto add = [&v](const std::string& name) {
        v.args.push_back(name);
        v.lines.push_back(line_a_named(name));
        v.out += v.lines.back();
    };
    for (int i = 0; i < 62; ++i) add("a.dat");  // 65 bytes each
    add("ab.dat");  // 66 bytes, to the 4096th
    for (std::size_t i = 0; v.out.size() <= 100000; ++i) add(names[(i * 5) % names.size()]);
    return v;
}

enum class Mode { unbuffered, by_line, full };

struct BlockCase {
    std::string name;
    Sink out;
    std::vector<std::string> stdbuf;        // stdbuf's option, if it runs under stdbuf
    std::vector<std::string> environment;  // preloaded libraries
    Mode mode;
    std::size_t capacity;  // 0: the capture file's preferred block size, as the C library caps it
};

class WriteRequests : public testing::TestWithParam<BlockCase> {};

TEST_P(WriteRequests, EndAtLineEnds)
{
    const BlockCase& c = GetParam();
    std::string why;
    const std::string strace = find_strace(why);
    if (strace.empty()) GTEST_SKIP() << why;
    if (!c.stdbuf.empty() && find_program("stdbuf").empty()) GTEST_SKIP() << "stdbuf is not installed";
    if (built_with_sanitizer && c.mode == Mode::unbuffered && !c.environment.empty()) {
        GTEST_SKIP() << "the sanitizer's allocator cannot be replaced";
    }
    TempDir dir;
    const VariedLines v = varied_lines(dir);
    const std::string trace = dir / "trace";
    // A library is preloaded into the program alone, not into strace.
    std::vector<std::string> options = {"-e", "trace=write,writev"};
    std::vector<std::string> environment = {asan_options_when_traced()};
    for (const std::string& entry : c.environment) {
        if (entry.starts_with("LD_PRELOAD=")) {
            options.insert(options.end(), {"-E", entry});
        } else {
            environment.push_back(entry);
        }
    }
    std::vector<std::string> wrapper = strace_wrapper(strace, trace, options);
    if (!c.stdbuf.empty()) {
        // stdbuf sets the buffering, then starts strace, which starts the program.
        wrapper.insert(wrapper.begin(), c.stdbuf.begin(), c.stdbuf.end());
        wrapper.insert(wrapper.begin(), "stdbuf");
    }
    const RunResult run = run_tool(v.args, {.out = c.out, .directory = dir.path(), .environment = environment,
                                            .wrapper = wrapper});
    if (c.out != Sink::null_device) {
        EXPECT_EQ(run.out, v.out);
    }

    std::size_t capacity = c.capacity;
    if (capacity == 0) {
        struct stat status {};
        ASSERT_EQ(stat(dir.path().c_str(), &status), 0);
        capacity = std::min<std::size_t>(static_cast<std::size_t>(status.st_blksize), BUFSIZ);
    }
    std::vector<std::size_t> expected;
    if (c.mode == Mode::full) {
        expected = full_buffer_writes(v.lines, capacity);
    } else {
        for (const std::string& line : v.lines) expected.push_back(line.size());
    }
    const std::vector<std::size_t> made = requested_sizes(read_whole(trace), 1);
    EXPECT_EQ(made, expected) << "in a buffer of " << capacity << " bytes";
}

INSTANTIATE_TEST_SUITE_P(
    SharedOutput, WriteRequests,
    testing::Values(
        BlockCase{"Pipe", Sink::pipe, {}, {}, Mode::full, 4096},
        BlockCase{"File", Sink::regular_file, {}, {}, Mode::full, 0},
        BlockCase{"FileThatOwnsLargeBlocks", Sink::regular_file, {}, stdout_block_size(131072),
                  Mode::full, BUFSIZ},
        // A CPU with pages of 64 KiB has pipes of that block size.
        BlockCase{"PipeOfLargeBlocks", Sink::pipe, {}, stdout_block_size(65536), Mode::full, 4096},
        BlockCase{"NullDevice", Sink::null_device, {}, {}, Mode::full, 4096},
        BlockCase{"Terminal", Sink::terminal, {}, {}, Mode::by_line, 1024},
        BlockCase{"NoMemoryForTheBuffer", Sink::pipe, {}, failing_allocation(4096), Mode::unbuffered, 0},
        BlockCase{"StdbufUnbuffered", Sink::pipe, {"-o0"}, {}, Mode::unbuffered, 0},
        BlockCase{"StdbufOneByteReadsAsUnbuffered", Sink::pipe, {"-o1"}, {}, Mode::unbuffered, 0},
        BlockCase{"StdbufTwoBytes", Sink::pipe, {"-o2"}, {}, Mode::full, 2},
        BlockCase{"StdbufSize", Sink::regular_file, {"-o1000"}, {}, Mode::full, 1000},
        BlockCase{"StdbufSizeLargerThanPipeBuf", Sink::regular_file, {"-o100000"}, {}, Mode::full, 100000},
        BlockCase{"StdbufSizeOnATerminal", Sink::terminal, {"-o1000"}, {}, Mode::full, 1000},
        BlockCase{"StdbufByLine", Sink::pipe, {"-oL"}, {}, Mode::by_line, 4096}),
    case_name<BlockCase>);

// What is left in the buffer at the end goes out whole: an output one byte
// longer than the buffer.
TEST(SharedOutput, EndOfRunSendsTheRest)
{
    TempDir dir;
    write_arc(dir / "a.dat", block_a(), 51200);
    write_arc(dir / "abc.dat", block_a(), 51200);
    std::vector<std::string> args(62, "a.dat");
    args.push_back("abc.dat");
    std::string out;
    for (const std::string& name : args) {
        out += line_a_named(name);
    }
    ASSERT_EQ(out.size(), 4097u);
    for (const Sink sink : {Sink::pipe, Sink::regular_file}) {
        const RunResult run = run_tool(args, {.out = sink, .directory = dir.path()});
        EXPECT_EQ(run.out, out);
    }
}

}  // namespace
