// End-to-end tests of hostile surroundings: odd arguments, a file that may
// not be read, and what the program does to the files it inspects (nothing)
// and how it reads them (one request of 1024 bytes each).

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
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

// ---- arguments that name something other than an archive file --------------

struct ArgumentCase {
    std::string name;
    std::function<void(const TempDir&)> lay_out;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    bool unix_only = false;  // Windows has no such path, or answers otherwise
};

class HostileArgument : public testing::TestWithParam<ArgumentCase> {};

TEST_P(HostileArgument, ReportedAndSurvived)
{
    const ArgumentCase& c = GetParam();
    if (c.unix_only && testing_windows()) GTEST_SKIP() << "a Unix path";
    TempDir dir;
    write_arc(dir / "a.dat", block_a(), 51200);
    c.lay_out(dir);
    // A good file after it shows that the run went on.
    std::vector<std::string> args = c.args;
    args.push_back("a.dat");
    const RunResult run = run_tool(args, {.directory = dir.path()});
    EXPECT_EQ(run.out, c.out + line_a);
    EXPECT_EQ(run.err, c.err);
}

void nothing(const TempDir&) {}

void symlink_or_fail(const std::string& target, const std::string& path)
{
    if (symlink(target.c_str(), path.c_str()) != 0) fail("symlink " + path);
}

// A path longer than PATH_MAX made of short steps, each of them legal.
std::string overlong_path()
{
    std::string path;
    while (path.size() <= PATH_MAX) path += "./";
    return path + "a.dat";
}

INSTANTIATE_TEST_SUITE_P(
    Surroundings, HostileArgument,
    testing::Values(
        ArgumentCase{"Directory", nothing, {"."}, "", directory_report(".")},
        // Nothing has failed yet, so the short read reports no error.
        ArgumentCase{"DevNull", nothing, {"/dev/null"}, "", report("get_size", 0)},
        ArgumentCase{"DevZero", nothing, {"/dev/zero"}, "error p_arc->magic = 0\n", ""},
        ArgumentCase{"DanglingSymlink",
                     [](const TempDir& dir) { symlink_or_fail("nowhere", dir / "gone"); },
                     {"gone"}, "", report("gone", ENOENT)},
        ArgumentCase{"SymlinkLoop",
                     [](const TempDir& dir) { symlink_or_fail("loop", dir / "loop"); },
                     {"loop"}, "", report("loop", ELOOP), true},
        ArgumentCase{"SymlinkToArchiveKeepsItsOwnName",
                     [](const TempDir& dir) { symlink_or_fail("a.dat", dir / "link"); },
                     {"link"},
                     line_a_named("link"), ""},
        ArgumentCase{"FileUsedAsDirectory", nothing, {"a.dat/"}, "", report("a.dat/", ENOTDIR), true},
        ArgumentCase{"NameLongerThanAllowed", nothing, {std::string(NAME_MAX + 1, 'n')}, "",
                     report(std::string(NAME_MAX + 1, 'n'), ENAMETOOLONG), true},
        ArgumentCase{"PathLongerThanAllowed", nothing, {overlong_path()}, "",
                     report(overlong_path(), ENAMETOOLONG), true}),
    case_name<ArgumentCase>);

// ---- a file that may not be read ---------------------------------------------


TEST(Permissions, UnreadableFileIsReportedAndTheRunGoesOn)
{
    if (testing_windows()) GTEST_SKIP() << "file modes and users are Unix's";
    // Root reads any file, so as root the program runs as nobody instead.
    int user = -1;
    if (geteuid() == 0) {
        if (!can_become(nobody, tool_path())) GTEST_SKIP() << "running as root, and user " << nobody
                                              << " does not exist or may not run " << tool_path();
        user = nobody;
    }
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    write_arc(dir / "a.dat", block_a(), 51200);
    write_arc(dir / "secret.arc", block_a(), 51200);
    ASSERT_EQ(chmod((dir / "secret.arc").c_str(), 0), 0);
    if (user < 0 && access((dir / "secret.arc").c_str(), R_OK) == 0) {
        GTEST_SKIP() << "this user may read a file of mode 000, so nothing is refused";
    }

    const RunResult run = run_tool({"a.dat", "secret.arc", "a.dat"},
                                   {.directory = dir.path(), .user = user});
    EXPECT_EQ(run.out, line_a + line_a);
    EXPECT_EQ(run.err, report("secret.arc", EACCES));
}

// ---- the files stay as they were ---------------------------------------------

struct FileState {
    mode_t mode;
    off_t size;
    blkcnt_t blocks;
    timespec mtime;
    timespec ctime;
    std::string head;  // the first 64 KiB: everything of the small files
};

bool operator==(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

FileState state_of(const std::string& path)
{
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) fail("lstat " + path);
    std::ifstream in(path, std::ios::binary);
    std::string head(65536, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return {status.st_mode, status.st_size, status.st_blocks, status.st_mtim, status.st_ctim, head};
}

std::set<std::string> entries_of(const TempDir& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(Untouched, ContentSizeModeAndTimesStayTheSame)
{
    TempDir dir;
    const std::map<std::string, mode_t> files = {
        {"plain.arc", 0644}, {"thread.arc", 0444}, {"open.arc", 0600},   {"short.arc", 0640},
        {"magic.arc", 0400}, {"huge.arc", 0644},   {"mismatch.arc", 0664}};
    write_arc(dir / "plain.arc", block_a(), 51200);
    write_arc(dir / "thread.arc", block_b(), 4096);
    write_arc(dir / "open.arc", with_stop(block_b(), "0xffffffffffff"), 4096);
    write_arc(dir / "short.arc", block_a(), 1000);
    write_arc(dir / "magic.arc", with_magic(block_a(), 0), 51200);
    write_arc(dir / "huge.arc", block_a(), 5 * four_gib + 51200);
    write_arc(dir / "mismatch.arc", block_a(), 51201);

    std::vector<std::string> args;
    std::map<std::string, FileState> before;
    const timespec long_ago[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
    for (const auto& [name, mode] : files) {
        const std::string path = dir / name;
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        // Times far in the past, so that any change to the file would show.
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), long_ago, 0), 0);
        before[name] = state_of(path);
        args.push_back(name);
    }
    const std::set<std::string> entries = entries_of(dir);

    const RunResult run = run_tool(args, {.directory = dir.path()});
    // In name order, open.arc's saturated range comes before the short file.
    EXPECT_EQ(run.err, report("get_size", ERANGE));

    for (const auto& [name, was] : before) {
        const FileState now = state_of(dir / name);
        EXPECT_EQ(now.mode, was.mode) << name;
        EXPECT_EQ(now.size, was.size) << name;
        EXPECT_EQ(now.blocks, was.blocks) << name;
        EXPECT_TRUE(now.mtime == was.mtime) << name;
        EXPECT_TRUE(now.ctime == was.ctime) << name;
        EXPECT_TRUE(now.head == was.head) << name;
    }
    EXPECT_EQ(entries_of(dir), entries) << "the program wrote a file of its own";
}

// ---- one read request of 1024 bytes per file ------------------------------------

// The system calls, by name, that a trace shows on each opened file's
// descriptor, from its opening to its closing. A file that the program
// moves to another descriptor (F_DUPFD) is followed there, and the move and
// the closing of its first descriptor are left out.
struct TracedCall {
    std::string call;
    std::string args;
    int fd;
};

struct TracedFile {
    std::vector<int> descriptors;  // each time it was opened
    std::vector<TracedCall> calls;
};

std::map<std::string, TracedFile> calls_per_file(const std::string& trace)
{
    static const std::regex open_line(R"re(^open(at)?\((AT_FDCWD, )?"([^"]*)".*\) += (\d+)$)re");
    static const std::regex move_line(R"re(^fcntl\((\d+), F_DUPFD, 3\) += (\d+)$)re");
    static const std::regex fd_call(R"re(^(\w+)\((\d+)(.*)\) += .*$)re");
    // mmap names its descriptor fifth.
    static const std::regex mmap_call(R"re(^mmap\([^,]*, [^,]*, [^,]*, [^,]*, (\d+),.*$)re");

    std::map<std::string, TracedFile> files;
    std::map<int, std::string> open_files;
    int moved_from = -1;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, open_line)) {
            open_files[std::stoi(m[4])] = m[3];
            files[m[3]].descriptors.push_back(std::stoi(m[4]));
        } else if (std::regex_match(line, m, move_line) && open_files.count(std::stoi(m[1]))) {
            moved_from = std::stoi(m[1]);
            open_files[std::stoi(m[2])] = open_files[moved_from];
        } else if (std::regex_match(line, m, mmap_call) && open_files.count(std::stoi(m[1]))) {
            files[open_files[std::stoi(m[1])]].calls.push_back({"mmap", line, std::stoi(m[1])});
        } else if (std::regex_match(line, m, fd_call) && open_files.count(std::stoi(m[2]))) {
            const int fd = std::stoi(m[2]);
            const bool closes = m[1] == "close";
            if (!(closes && fd == moved_from)) files[open_files[fd]].calls.push_back({m[1], m[3], fd});
            if (closes) open_files.erase(fd);
            if (closes && fd == moved_from) moved_from = -1;
        }
    }
    return files;
}

// The status query goes by several names, depending on the C library.
bool is_status_call(const std::string& call)
{
    return call == "fstat" || call == "newfstatat" || call == "statx" || call == "fstat64";
}

std::string call_names(const std::vector<TracedCall>& calls)
{
    std::string names;
    for (const TracedCall& c : calls) {
        names += (names.empty() ? "" : " ") + (is_status_call(c.call) ? std::string("status") : c.call);
    }
    return names;
}

TEST(SystemCalls, OneReadRequestOf1024BytesPerFile)
{
    std::string why;
    const std::string strace = find_strace(why);
    if (strace.empty()) GTEST_SKIP() << why;

    TempDir dir;
    write_arc(dir / "ten.arc", block_a(), 10);
    write_arc(dir / "block.arc", plain_block(1024, 0), 1024);
    write_arc(dir / "plain.arc", block_a(), 51200);
    write_arc(dir / "thread.arc", block_b(), 4096);
    write_arc(dir / "magic.arc", with_magic(block_a(), 0), 51200);
    write_arc(dir / "huge.arc", block_a(), 25 * four_gib);
    const std::string trace = dir / "trace";
    const std::vector<std::string> names = {"ten.arc",   "block.arc", "plain.arc",
                                            "thread.arc", "magic.arc", "huge.arc"};

    const RunResult run = run_tool(
        names, {.directory = dir.path(),
                .environment = {asan_options_when_traced()},
                .wrapper = strace_wrapper(strace, trace, {"-e", "trace=%file,%desc,%memory"})});
    ASSERT_EQ(run.err, report("get_size", 0)) << "strace could not trace the program";

    const std::string text = read_whole(trace);
    const auto calls = calls_per_file(text);
    // Short and bad-magic files are done after their read; the others are
    // sized as well. Nothing else touches any of them.
    const std::map<std::string, std::string> expected = {
        {"ten.arc", "read close"},           {"block.arc", "read status close"},
        {"plain.arc", "read status close"},  {"thread.arc", "read status close"},
        {"magic.arc", "read close"},         {"huge.arc", "read status close"}};
    for (const auto& [name, sequence] : expected) {
        ASSERT_TRUE(calls.count(name)) << name << " was never opened:\n" << text;
        const std::vector<TracedCall>& seen = calls.at(name).calls;
        EXPECT_EQ(call_names(seen), sequence) << name;
        ASSERT_FALSE(seen.empty());
        EXPECT_TRUE(seen[0].args.ends_with(", 1024")) << name << ": read" << seen[0].args;
    }
}

// ---- closed standard descriptors -------------------------------------------------

struct ClosedCase {
    std::string name;
    bool in;
    bool out;
    bool err;
    bool no_null_device = false;  // a system with an empty /dev, as in a bare container
};

// Whether this process may run a command in a mount namespace of its own
// with an empty /dev over the real one (root may).
bool can_hide_dev()
{
    return geteuid() == 0 && !find_program("unshare").empty() &&
           std::system("unshare -m sh -c 'mount -t tmpfs none /dev' >/dev/null 2>&1") == 0;
}

// The command that runs what follows it with an empty /dev.
std::vector<std::string> with_empty_dev(const std::string& before_exec = "")
{
    return {find_program("unshare"), "-m", "/bin/sh", "-c",
            "mount -t tmpfs none /dev && " + before_exec + "exec \"$@\"", "sh"};
}

class ClosedStandardDescriptors : public testing::TestWithParam<ClosedCase> {};

// A closed standard descriptor is taken by the null device before the first
// archive, and where there is none, an archive opened on one is moved above
// them before it is read: no archive is read on one, none is queried twice,
// and no report is written into one.
TEST_P(ClosedStandardDescriptors, NoArchiveTakesTheirPlace)
{
    const ClosedCase& c = GetParam();
    std::string why;
    const std::string strace = find_strace(why);
    if (strace.empty()) GTEST_SKIP() << why;
    if (c.no_null_device && !can_hide_dev()) GTEST_SKIP() << "only root can hide /dev";
    TempDir dir;
    write_arc(dir / "a.dat", block_a(), 51200);
    write_arc(dir / "b.dat", block_b(), 4096);
    write_bytes(dir / "ten.arc", 10);
    const std::string trace = dir / "trace";
    std::vector<std::string> wrapper = strace_wrapper(strace, trace, {"-e", "trace=%file,%desc,%memory"});
    if (c.no_null_device) {
        std::vector<std::string> hiding = with_empty_dev();
        wrapper.insert(wrapper.begin(), hiding.begin(), hiding.end());
    }

    const RunResult run = run_tool({"a.dat", "missing", "b.dat", "ten.arc"},
                                   {.out = c.out ? Sink::closed : Sink::pipe,
                                    .err = c.err ? Sink::closed : Sink::pipe,
                                    .directory = dir.path(),
                                    .environment = {asan_options_when_traced()},
                                    .wrapper = wrapper,
                                    .stdin_closed = c.in});
    EXPECT_EQ(run.out, c.out ? "" : line_a + line_b);
    EXPECT_EQ(run.err, c.err ? "" : report("missing", ENOENT) + report("get_size", ENOENT));

    const std::string text = read_whole(trace);
    const auto files = calls_per_file(text);
    const std::map<std::string, std::string> expected = {
        {"a.dat", "read status close"}, {"b.dat", "read status close"}, {"ten.arc", "read close"}};
    for (const auto& [name, sequence] : expected) {
        ASSERT_TRUE(files.count(name)) << name << " was never opened:\n" << text;
        EXPECT_EQ(call_names(files.at(name).calls), sequence) << name;
        for (const TracedCall& call : files.at(name).calls) EXPECT_GT(call.fd, 2) << name << ": " << call.call;
        if (!c.no_null_device) {
            for (const int fd : files.at(name).descriptors) EXPECT_GT(fd, 2) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Surroundings, ClosedStandardDescriptors,
                         testing::Values(ClosedCase{"Input", true, false, false},
                                         ClosedCase{"Output", false, true, false},
                                         ClosedCase{"Error", false, false, true},
                                         ClosedCase{"AllThree", true, true, true},
                                         ClosedCase{"InputWithoutNullDevice", true, false, false, true},
                                         ClosedCase{"OutputWithoutNullDevice", false, true, false, true},
                                         ClosedCase{"ErrorWithoutNullDevice", false, false, true, true},
                                         ClosedCase{"AllThreeWithoutNullDevice", true, true, true, true}),
                         case_name<ClosedCase>);

// Where an archive opened on a closed standard descriptor cannot be moved
// above them (no descriptor beyond the first three may be had), it is
// closed and reported as a failed open, with the move's error.
TEST(ClosedStandardDescriptor, ArchiveThatCannotMoveIsAFailedOpen)
{
    if (!testing_native()) GTEST_SKIP() << not_native_reason();
    if (built_with_sanitizer) GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own";
    if (!can_hide_dev()) GTEST_SKIP() << "only root can hide /dev";
    TempDir dir;
    write_arc(dir / "a.dat", block_a(), 51200);
    write_bytes(dir / "ten.arc", 10);
    const RunResult run = run_tool({"a.dat", "missing", "ten.arc"},
                                   {.directory = dir.path(),
                                    .wrapper = with_empty_dev("ulimit -n 3 && "),
                                    .stdin_closed = true});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, report("a.dat", EINVAL) + report("missing", ENOENT) + report("ten.arc", EINVAL));
}

// With the standard descriptors open and one more allowed (prlimit
// --nofile=4), that one is the archive's: nothing else is reserved.
TEST(OpenFilesLimit, OneDescriptorBeyondTheStandardOnesIsEnough)
{
    if (!testing_native()) GTEST_SKIP() << "the limit would bind the emulator too";
    if (!default_wrapper().empty()) GTEST_SKIP() << "the limit would bind the wrapper too";
    if (built_with_sanitizer) GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own";
    TempDir dir;
    write_arc(dir / "a.dat", block_a(), 51200);
    write_arc(dir / "b.dat", block_b(), 4096);
    const RunResult run = run_tool({"a.dat", "b.dat"}, {.directory = dir.path(), .open_files_limit = 4});
    EXPECT_EQ(run.out, line_a + line_b);
    EXPECT_EQ(run.err, "");
}

// Standard output closed at start gets the null device, and is buffered as
// the null device is: its kind is looked at once it is there.
TEST(ClosedStandardOutput, IsBufferedAsTheNullDevice)
{
    std::string why;
    const std::string strace = find_strace(why);
    if (strace.empty()) GTEST_SKIP() << why;
    TempDir dir;
    write_arc(dir / "a.dat", block_a(), 51200);
    const std::vector<std::string> args(1000, "a.dat");
    const std::string trace = dir / "trace";
    const RunResult run = run_tool(args, {.out = Sink::closed,
                                          .directory = dir.path(),
                                          .environment = {asan_options_when_traced()},
                                          .wrapper = strace_wrapper(strace, trace, {"-e", "trace=write,writev"})});
    EXPECT_EQ(run.err, "");
    struct stat null_device {};
    ASSERT_EQ(stat("/dev/null", &null_device), 0);
    const std::size_t block = std::min<std::size_t>(static_cast<std::size_t>(null_device.st_blksize), BUFSIZ);
    const std::vector<std::size_t> made = requested_sizes(read_whole(trace), 1);
    EXPECT_EQ(made, full_buffer_writes(std::vector<std::string>(args.size(), line_a), block))
        << "in blocks of " << block << " bytes";
}

// How many times each system call was made in a run over `count` files,
// as strace -c counts them, and what the run wrote on standard output.
struct CallCounts {
    std::map<std::string, long> calls;
    std::string out;
};

CallCounts count_calls(const std::string& strace, const TempDir& dir, std::size_t count)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) names.push_back(numbered_name("f", i, ".arc"));
    const std::string table = dir / ("calls" + numbered_name("f", count, ".arc"));
    const RunResult run =
        run_tool(names, {.out = Sink::regular_file,
                         .directory = dir.path(),
                         .environment = {asan_options_when_traced()},
                         .wrapper = {strace, "-c", "-U", "name,calls", "-o", table}});
    EXPECT_EQ(run.err, "");

    CallCounts counts;
    counts.out = run.out;
    std::istringstream lines(read_whole(table));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name;
        long calls = 0;
        if (words >> name >> calls && name != "total") counts.calls[name] = calls;
    }
    return counts;
}

// Per file, the program makes four system calls (open, read, status query,
// close) and no other; it writes only when the next line does not fit in
// its output buffer, as many whole lines as fit.
TEST(SystemCalls, FourPerFileAndAWriteForEveryBufferOfWholeLines)
{
    std::string why;
    const std::string strace = find_strace(why);
    if (strace.empty()) GTEST_SKIP() << why;
    if (built_with_sanitizer) {
        GTEST_SKIP() << "the sanitizer's runtime makes system calls of its own; counted in the plain builds";
    }

    TempDir dir;
    constexpr std::size_t many = 1000;
    for (std::size_t i = 0; i < many; ++i) {
        write_arc(dir / numbered_name("f", i, ".arc"), i % 2 ? block_a() : block_b(), i % 2 ? 51200 : 4096);
    }
    const CallCounts one = count_calls(strace, dir, 1);
    const CallCounts all = count_calls(strace, dir, many);

    std::map<std::string, long> per_file;
    for (const auto& [name, calls] : all.calls) {
        const long extra = calls - (one.calls.count(name) ? one.calls.at(name) : 0);
        if (extra != 0 && name != "write") per_file[name] = extra;
    }
    std::string status_call = "newfstatat";
    for (const auto& [name, extra] : per_file) {
        if (is_status_call(name)) status_call = name;
    }
    const long more = static_cast<long>(many - 1);
    const std::map<std::string, long> expected = {
        {"openat", more}, {"read", more}, {status_call, more}, {"close", more}};
    EXPECT_EQ(per_file, expected);

    // Standard output is a file, which is buffered in blocks of the file
    // system's block size (at most BUFSIZ, as the C library caps it).
    struct stat status {};
    ASSERT_EQ(stat(dir.path().c_str(), &status), 0);
    const std::size_t block = std::min<std::size_t>(static_cast<std::size_t>(status.st_blksize), BUFSIZ);
    EXPECT_EQ(one.calls.at("write"), 1);
    EXPECT_EQ(static_cast<std::size_t>(all.calls.at("write")), full_buffer_writes(lines_of(all.out), block).size())
        << all.out.size() << " bytes written";
}

}  // namespace
