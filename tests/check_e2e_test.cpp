// End-to-end tests of arcinspect-check against real files: every result,
// files that must never make it wait, the lists and walks it takes, its
// exit statuses, the file --output replaces, and its system calls.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/un.h>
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
using arctest::PrintTo;

// The options come by value, so the two fields set here replace whatever the caller put in them,
// and a caller can pass a braced list that names only what differs. The expected exit status
// travels in the options too, which is why the tests below give it as the last argument and don't
// compare it themselves.
RunResult run_check(const std::vector<std::string>& args, RunOptions options, int status)
{
    options.program = check_tool_path();
    options.exit_status = status;
    return run_tool(args, options);
}

// The program with `input` as its standard input.
std::vector<std::string> with_input(const std::string& input)
{
    // The shell opens the file as standard input, and exec then puts the program in the shell's
    // place with its arguments unchanged. The name goes into the command unquoted, so it has to be
    // one plain word without blanks or shell characters, as "a.arc" and "list" are.
    return in_shell("exec \"$@\" < " + input);
}

// A file as the program wrote it, with CR LF line ends made LF on Windows.
std::string written_text(const std::string& path)
{
    // Every CR goes, not just one before an LF, so this suits only text that has no CR of its own.
    std::string text = read_whole(path);
    if (testing_windows()) std::erase(text, '\r');
    return text;
}

// Writes a file whose size agrees with its header: the last block is 7, so there are 8 blocks of
// 512 bytes, which makes the 4096 bytes the file is given.
void ok_file(const TempDir& dir, const std::string& name)
{
    write_arc(dir / name, plain_block(512, 7), 4096);
}


// ---- every result ------------------------------------------------------------------

TEST(CheckResults, EveryOneNamesItsFile)
{
    TempDir dir;
    ok_file(dir, "ok.arc");
    // The header still implies 4096 bytes, so 5000 is a plain mismatch in both the 64-bit and the
    // 32-bit comparison.
    write_arc(dir / "bad.arc", plain_block(512, 7), 5000);
    // The real size is 4294971392, which is 4096 modulo 2^32. The 32-bit comparison in inspect_arc
    // therefore finds the sizes equal and writes "OK!", while the check compares them whole and
    // has to report both facts.
    write_arc(dir / "4gib.arc", plain_block(512, 7), 4096 + four_gib);
    write_arc(dir / "magic.arc", with_magic(plain_block(512, 7), 0x6D6C6B6Au), 4096);
    // A file of 100 bytes ends inside the 1024-byte header block, so it is reported as short and
    // its size is never compared.
    write_arc(dir / "short.arc", plain_block(512, 7), 100);
    write_arc(dir / "thread.arc", block_b(), 4096);
    // The lines must come in the order of the operands. "." is the folder itself, there to show
    // that a folder without -r is a finding and not trouble: the status stays 1.
    const RunResult run = run_check({"--all", "ok.arc", "bad.arc", "4gib.arc", "magic.arc", "short.arc", "missing.arc",
                                     ".", "thread.arc"},
                                    {.directory = dir.path()}, 1);
    EXPECT_EQ(run.out, "ok.arc: ok: size 4096\n"
                       "bad.arc: bad-size: real 5000, header 4096 (512 \u00d7 8)\n"
                       "4gib.arc: bad-size: real 4294971392, header 4096 (512 \u00d7 8); arcinspect says OK!\n"
                       "magic.arc: bad-magic: 0x6D6C6B6A\n"
                       "short.arc: short: 100 of 1024 bytes\n"
                       "missing.arc: unreadable: open: " +
                           text_of(ENOENT) +
                           "\n"
                           ".: not-regular: directory\n"
                           "thread.arc: ok: size 4096\n");
    EXPECT_EQ(run.err, "");
}

// The error of each file is its own: none is carried from another.
TEST(CheckResults, NoErrorCarriedFromFileToFile)
{
    TempDir dir;
    // Between a file that cannot be opened and a short one stands a file with an open-ended stop,
    // since converting the range fields is where ERANGE can get into errno. The last line must
    // then show the short read alone, with no error text from either file before it.
    write_arc(dir / "open.arc", with_stop(block_b(), "0xffffffffffff"), 4096);
    write_arc(dir / "short.arc", plain_block(512, 7), 10);
    // Without --all an ok file has no line, so open.arc is examined but does not appear in the
    // output.
    const RunResult run = run_check({"missing.arc", "open.arc", "short.arc"}, {.directory = dir.path()}, 1);
    EXPECT_EQ(run.out, "missing.arc: unreadable: open: " + text_of(ENOENT) + "\nshort.arc: short: 10 of 1024 bytes\n");
}

// ---- files that must never make it wait --------------------------------------------

TEST(CheckNeverWaits, ForAFifoADeviceOrASocket)
{
    if (testing_windows()) GTEST_SKIP() << "FIFOs, devices and sockets in the file system are Unix's";
    TempDir dir;
    // Nobody ever opens the other end of this FIFO, so a blocking open for reading would wait for
    // good.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A socket bound to a name in the folder.
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = dir / "socket";
    // The comparison is strict because copy() adds no terminator: the address was zeroed, and at
    // least one of those zeros has to remain after the path.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // A terminal with nothing typed, which a blocking read would wait on.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The terminal side can be opened only once access is granted and the pair is unlocked, so
    // both calls come before its name is handed to the program.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // ptsname returns a buffer that a later call may overwrite, hence the copy into a string.
    const std::string terminal = ptsname(master);
    std::vector<std::string> args = {"fifo", "socket", terminal};
    std::string out = "fifo: not-regular: fifo\nsocket: not-regular: socket\n" + terminal +
                      ": not-regular: character device\n";
    // A block device, where this user may make one (root in most containers).
    if (mknod((dir / "block").c_str(), S_IFBLK | 0600, makedev(7, 200)) == 0) {
        // The argument and its expected line are added together, so where mknod is refused the
        // test simply runs without the block device.
        args.push_back("block");
        out += "block: not-regular: block device\n";
    }
    // The time limit turns a program that waits into a failed test instead of a test run that
    // hangs.
    const RunResult run = run_check(args, {.directory = dir.path(), .time_limit = 30}, 1);
    // The master side stays open until the run is over, because closing it hangs up the terminal,
    // and the program would no longer meet one that is merely silent.
    close(master);
    close(sock);
    EXPECT_EQ(run.out, out);
}

// "-" is standard input, examined as any descriptor.
TEST(CheckStandardInput, IsExaminedAsAnyDescriptor)
{
    TempDir dir;
    ok_file(dir, "a.arc");
    // The name in the output is "-" as given, not that of the file behind the descriptor.
    const RunResult file = run_check({"--all", "-"}, {.directory = dir.path(), .wrapper = with_input("a.arc")}, 0);
    EXPECT_EQ(file.out, "-: ok: size 4096\n");
    if (testing_windows()) return;  // Wine makes any redirection a file
    // The pipe's writer ends at once without writing, so even a read would not block here; what
    // counts is that a pipe is reported by its type, and the system shows it as a FIFO.
    const RunResult pipe = run_check({"-"}, {.directory = dir.path(), .wrapper = in_shell("true | exec \"$@\"")}, 1);
    EXPECT_EQ(pipe.out, "-: not-regular: fifo\n");
}

// ---- which files -----------------------------------------------------------------

TEST(CheckFiles0From, NamesWithLineEndsAnEmptyOneAndALastWithoutItsNul)
{
    TempDir dir;
    ok_file(dir, "a.arc");
    const bool unix_names = !testing_windows();
    // A line end cannot be part of a file name on Windows, so this file, its list entry and its
    // expected line all depend on the same flag.
    if (unix_names) ok_file(dir, "line\nend.arc");
    write_arc(dir / "bad.arc", plain_block(512, 7), 1);
    // The NULs are added as single characters, because one inside a literal would end the string
    // there. The two in a row make an empty name between a.arc and bad.arc.
    std::string list = std::string("a.arc") + '\0' + "" + '\0' + "bad.arc" + '\0';
    if (unix_names) list += std::string("line\nend.arc") + '\0';
    list += "a.arc";  // no NUL after the last
    {
        const int fd = open((dir / "list").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // The length is given explicitly, since the list contains NULs and cannot be treated as a
        // C string.
        ASSERT_EQ(write(fd, list.data(), list.size()), static_cast<ssize_t>(list.size()));
        close(fd);
    }
    // The empty name is kept as a file of its own and fails to open with ENOENT, so its line
    // starts directly with the colon. Skipping it would hide a fault in whatever made the list.
    std::string out = "a.arc: ok: size 4096\n: unreadable: open: " + text_of(ENOENT) +
                      "\nbad.arc: short: 1 of 1024 bytes\n";
    // The line end in the name is written as a backslash and an n, so that each file still takes
    // exactly one line.
    if (unix_names) out += "line\\nend.arc: ok: size 4096\n";
    out += "a.arc: ok: size 4096\n";
    // The list is read twice, once with the option's value after "=" and once as a separate
    // argument naming standard input. Both must give the same output, independent of where the
    // list comes from.
    const RunResult from_file = run_check({"--all", "--files0-from=list"}, {.directory = dir.path()}, 1);
    EXPECT_EQ(from_file.out, out);
    const RunResult from_input =
        run_check({"--files0-from", "-", "--all"}, {.directory = dir.path(), .wrapper = with_input("list")}, 1);
    EXPECT_EQ(from_input.out, out);
    // The list and operands together are a usage error; so is an unreadable list.
    const RunResult both = run_check({"--files0-from=list", "a.arc"}, {.directory = dir.path()}, 2);
    EXPECT_NE(both.err.find("cannot be combined"), std::string::npos) << both.err;
    const RunResult missing = run_check({"--files0-from=nowhere"}, {.directory = dir.path()}, 2);
    EXPECT_EQ(missing.err, "arcinspect-check: nowhere: " + text_of(ENOENT) + "\n");
}

// Builds one tree holding each kind of entry, then walks it three ways: with a pattern, through
// named symbolic links, and with a pattern that matches nothing. The rule under test is that links
// and special files met during a walk are passed over silently, while an operand is followed.
TEST(CheckWalk, InByteOrderWithHiddenFilesAndIncludesLeavingOutWhatIsNotAFile)
{
    if (testing_windows()) GTEST_SKIP() << "symbolic links and FIFOs are Unix's";
    TempDir dir;
    const std::string tree = dir / "tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/sub/deeper").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/Upper").c_str(), 0755), 0);
    // Byte order puts "." (0x2E) before capitals and capitals before small letters, so .hidden.arc
    // comes first, then Upper, then a.arc. An order that ignored case or followed the locale would
    // put Upper last.
    for (const char* name : {"b.arc", ".hidden.arc", "a.arc", "Upper/z.arc", "sub/deeper/c.arc", "notes.txt"}) {
        ok_file(dir, std::string("tree/") + name);
    }
    write_arc(tree + "/sub/bad.arc", plain_block(512, 7), 1);
    // The FIFO and the link to a.arc both match *.arc, so only their file type can keep them out
    // of the result.
    ASSERT_EQ(mkfifo((tree + "/fifo.arc").c_str(), 0600), 0);
    // A relative link target is resolved from the link's own folder, so "a.arc" here means
    // tree/a.arc and "sub" below means tree/sub.
    ASSERT_EQ(symlink("a.arc", (tree + "/link.arc").c_str()), 0);
    ASSERT_EQ(symlink("sub", (tree + "/linked-folder").c_str()), 0);

    // The operand ends in a slash, and the expected names show that no second one is added when
    // the walk joins the paths.
    const RunResult run = run_check({"-r", "--all", "--include=*.arc", "tree/"}, {.directory = dir.path()}, 1);
    EXPECT_EQ(run.out, "tree/.hidden.arc: ok: size 4096\n"
                       "tree/Upper/z.arc: ok: size 4096\n"
                       "tree/a.arc: ok: size 4096\n"
                       "tree/b.arc: ok: size 4096\n"
                       "tree/sub/bad.arc: short: 1 of 1024 bytes\n"
                       "tree/sub/deeper/c.arc: ok: size 4096\n");
    // Named, a symbolic link is followed: to a file, and with -r to a folder.
    const RunResult named = run_check({"--all", "-r", "tree/link.arc", "tree/linked-folder"}, {.directory = dir.path()}, 1);
    // Names keep the path through the link as the user gave it, not the path of its target.
    EXPECT_EQ(named.out, "tree/link.arc: ok: size 4096\n"
                         "tree/linked-folder/bad.arc: short: 1 of 1024 bytes\n"
                         "tree/linked-folder/deeper/c.arc: ok: size 4096\n");
    // A pattern that matches nothing: an empty set, no error.
    const RunResult none = run_check({"-r", "--include=*.none", "tree"}, {.directory = dir.path()}, 0);
    EXPECT_EQ(none.out, "");
}

// Root can read a folder whatever its mode, so under root the program has to run as another user.
// A user of -1 leaves the account as it is.
TEST(CheckWalk, AFolderThatCannotBeReadIsTroubleAndTheWalkGoesOn)
{
    if (testing_windows()) GTEST_SKIP() << "file modes and users are Unix's";
    int user = -1;
    if (geteuid() == 0) {
        if (!can_become(nobody, check_tool_path())) {
            GTEST_SKIP() << "running as root, and user " << nobody << " cannot run the program";
        }
        user = nobody;
    }
    TempDir dir;
    // The other user must be able to pass through the temporary folder to reach the tree.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string tree = dir / "tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/locked").c_str(), 0755), 0);
    // The file goes in before the mode is changed. It must be missing from the output, as the walk
    // can never learn its name.
    ok_file(dir, "tree/locked/hidden-away.arc");
    ok_file(dir, "tree/z.arc");
    ASSERT_EQ(chmod((tree + "/locked").c_str(), 0311), 0);  // searchable, not readable
    if (user < 0 && access((tree + "/locked").c_str(), R_OK) == 0) GTEST_SKIP() << "this user reads any folder";
    // Status 2 outranks the ok result of z.arc, and the error goes to standard error, so standard
    // output still holds nothing but results. Seeing z.arc at all proves that the walk went on
    // after the locked folder.
    const RunResult run = run_check({"--all", "-r", "tree"}, {.directory = dir.path(), .user = user}, 2);
    EXPECT_EQ(run.out, "tree/z.arc: ok: size 4096\n");
    EXPECT_EQ(run.err, "arcinspect-check: tree/locked: " + text_of(EACCES) + "\n");
    // Without -r, a folder is not-regular.
    const RunResult plain = run_check({"tree/locked"}, {.directory = dir.path(), .user = user}, 1);
    // The status query needs only search permission on the parent folder, so the type is known
    // although the folder itself cannot be read.
    EXPECT_EQ(plain.out, "tree/locked: not-regular: directory\n");
}

TEST(CheckMinAge, FreshAndFutureFilesAreTooNewAndUnread)
{
    TempDir dir;
    ok_file(dir, "old.arc");
    write_arc(dir / "fresh.arc", plain_block(512, 7), 1);  // short, were it read
    write_arc(dir / "future.arc", plain_block(512, 7), 1);
    const std::time_t now = std::time(nullptr);
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    const timespec old_times[2] = {{now - 7200, 0}, {now - 7200, 0}};
    const timespec fresh_times[2] = {{now - 100, 0}, {now - 100, 0}};
    // A time ahead of the clock gives a negative age, which has to count as too new and must not
    // wrap round to a huge age.
    const timespec future_times[2] = {{now + 3600, 0}, {now + 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "old.arc").c_str(), old_times, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "fresh.arc").c_str(), fresh_times, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "future.arc").c_str(), future_times, 0), 0);
    const RunResult run =
        run_check({"--all", "--min-age=3600", "old.arc", "fresh.arc", "future.arc"}, {.directory = dir.path()}, 0);
    // The run started a second or so after the times were set.
    static const std::regex expected(
        "old\\.arc: ok: size 4096\n"
        "fresh\\.arc: too-new: modified 10[0-2] s ago\n"
        "future\\.arc: too-new: modified 3(600|599|598) s in the future\n");
    // The match covers the whole output. The seconds that pass before the run make the fresh file
    // older (100 to 102) and bring the future one nearer (3600 down to 598 past 3000), so the two
    // ranges run in opposite directions.
    EXPECT_TRUE(std::regex_match(run.out, expected)) << run.out;
    // The same file without --min-age is read and found short, which shows that the status of 0
    // above came from leaving it unread.
    const RunResult unchecked = run_check({"--all", "fresh.arc"}, {.directory = dir.path()}, 1);
    EXPECT_EQ(unchecked.out, "fresh.arc: short: 1 of 1024 bytes\n");
}

// ---- exit statuses -----------------------------------------------------------------

struct StatusCase {
    std::string name;
    std::vector<std::string> args;
    // A full device makes the writes fail, which is how the cases of lost output reach status 2.
    Sink out;
    int status;
    std::string first_line;  // of standard output, "" for none
};

// One set of files serves every case: ok.arc without a finding and bad.arc of a single byte, which
// is short. The cases differ only in arguments, sink and expectation.
class CheckExitStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(CheckExitStatus, TellsWhatHappened)
{
    const StatusCase& c = GetParam();
    TempDir dir;
    ok_file(dir, "ok.arc");
    write_arc(dir / "bad.arc", plain_block(512, 7), 1);
    const RunResult run = run_check(c.args, {.out = c.out, .directory = dir.path()}, c.status);
    if (c.out == Sink::pipe) {
        // The 1 added to the position takes the line end into the comparison: for "a\nb" the
        // position is 1 and the part compared is "a\n". On empty output find gives npos, and
        // nothing is added, since npos + 1 would wrap to 0.
        EXPECT_EQ(run.out.substr(0, run.out.find('\n') + (run.out.empty() ? 0 : 1)), c.first_line);
    }
}

// The same finding leads to different statuses by format. Text and JSON lines give 1; Prometheus
// gives 0, because there the finding is in the metrics. Nagios goes by its ranges: one finding
// against -w 0 -c 5 is above 0 but not above 5, so it is a warning (1), while without options the
// critical range is 0 and the result is 2. A usage error is 2 in text and 3, unknown, for Nagios.
INSTANTIATE_TEST_SUITE_P(
    Check, CheckExitStatus,
    testing::Values(
        StatusCase{"TextNoFinding", {"ok.arc"}, Sink::pipe, 0, ""},
        StatusCase{"TextFinding", {"ok.arc", "bad.arc"}, Sink::pipe, 1, "bad.arc: short: 1 of 1024 bytes\n"},
        StatusCase{"TextBadOption", {"--frobnicate", "ok.arc"}, Sink::pipe, 2, ""},
        StatusCase{"TextNoFileNamed", {"--all"}, Sink::pipe, 2, ""},
        StatusCase{"TextOutputLost", {"--all", "ok.arc"}, Sink::full_device, 2, ""},
        StatusCase{"JsonlFinding", {"--format=jsonl", "bad.arc"}, Sink::pipe, 1,
                   "{\"name\":\"bad.arc\",\"result\":\"short\",\"detail\":\"1 of 1024 bytes\",\"size\":1,"
                   "\"implied_size\":null,\"blocksize\":null,\"nbblock\":null,\"magic\":null,\"bytes_read\":1,"
                   "\"step\":null,\"error\":null,\"arcinspect_verdict\":null}\n"},
        StatusCase{"NagiosOk", {"--format=nagios", "ok.arc"}, Sink::pipe, 0,
                   "ARCINSPECT OK - 0 of 1 files with findings | files=1;;;0 findings=0;;0;0 ok=1;;;0 "
                   "bad_size=0;;;0 bad_magic=0;;;0 short=0;;;0 unreadable=0;;;0 not_regular=0;;;0 too_new=0;;;0\n"},
        StatusCase{"NagiosWarning", {"--format=nagios", "-w", "0", "-c", "5", "bad.arc"}, Sink::pipe, 1,
                   "ARCINSPECT WARNING - 1 of 1 files with findings (short 1) | files=1;;;0 findings=1;0;5;0 "
                   "ok=0;;;0 bad_size=0;;;0 bad_magic=0;;;0 short=1;;;0 unreadable=0;;;0 not_regular=0;;;0 "
                   "too_new=0;;;0\n"},
        StatusCase{"NagiosCritical", {"bad.arc", "--format=nagios"}, Sink::pipe, 2,
                   "ARCINSPECT CRITICAL - 1 of 1 files with findings (short 1) | files=1;;;0 findings=1;;0;0 "
                   "ok=0;;;0 bad_size=0;;;0 bad_magic=0;;;0 short=1;;;0 unreadable=0;;;0 not_regular=0;;;0 "
                   "too_new=0;;;0\n"},
        StatusCase{"NagiosUsage", {"--format=nagios", "-w", "ten", "ok.arc"}, Sink::pipe, 3,
                   "ARCINSPECT UNKNOWN - usage: invalid range for --warning: 'ten'\n"},
        StatusCase{"NagiosEmptySet", {"--format=nagios", "--files0-from=/dev/null"}, Sink::pipe, 0,
                   "ARCINSPECT OK - no files checked | files=0;;;0 findings=0;;0;0 ok=0;;;0 bad_size=0;;;0 "
                   "bad_magic=0;;;0 short=0;;;0 unreadable=0;;;0 not_regular=0;;;0 too_new=0;;;0\n"},
        StatusCase{"PrometheusFindings", {"--format=prometheus", "bad.arc"}, Sink::pipe, 0,
                   "# HELP arcinspect_check_files Files that the last run of arcinspect-check examined, by "
                   "result.\n"},
        StatusCase{"PrometheusOutputLost", {"--format=prometheus", "ok.arc"}, Sink::full_device, 2, ""},
        StatusCase{"Help", {"--help"}, Sink::pipe, 0, "Usage: arcinspect-check [OPTION]... FILE...\n"},
        StatusCase{"Version", {"--version"}, Sink::pipe, 0, "arcinspect-check (arcinspect) 1.0.0\n"}),
    case_name<StatusCase>);

// A reader that goes away early (| head -1): the output is lost, which is
// trouble, and nothing more is examined. More output than a pipe holds, so
// that the reader is gone before the last write.
TEST(CheckExitStatus, AReaderThatGoesAwayIsTrouble)
{
    if (testing_windows()) GTEST_SKIP() << "Wine's pipes take writes after their reader has gone";
    TempDir dir;
    const std::string name = padded_path(100, "bad.arc");
    write_arc(dir / "bad.arc", plain_block(512, 7), 1);
    const std::vector<std::string> args = [&] {
        // One short file is named 2000 times. At about 100 bytes a name, -l writes some 200000
        // bytes, well over the 65536 a Linux pipe holds by default.
        std::vector<std::string> list(2000, name);
        list.insert(list.begin(), "-l");
        return list;
    }();
    const RunResult run = run_check(args, {.out = Sink::early_reader, .directory = dir.path()}, 2);
    // The message can appear only if the write came back with EPIPE; the default action of SIGPIPE
    // would have ended the program before it could report anything.
    EXPECT_EQ(run.err, "arcinspect-check: standard output: " + text_of(EPIPE) + "\n");
}

// The list itself is what stalls: a.arc arrives at once, b.arc only after 2 seconds, past the
// limit of 1. The name b.arc in the message can be known only after that pause, and the count
// covers just the one file examined before it.
TEST(CheckExitStatus, NagiosTimeoutIsUnknownAndNamesTheFileNotReached)
{
    TempDir dir;
    ok_file(dir, "a.arc");
    ok_file(dir, "b.arc");
    const RunResult run = run_check(
        {"--format=nagios", "-t", "1", "--files0-from=-"},
        {.directory = dir.path(),
         .wrapper = in_shell("(printf 'a.arc\\0'; sleep 2; printf 'b.arc\\0') | exec \"$@\"")},
        3);
    // Everything from " |" on is performance data, which this test leaves aside.
    EXPECT_EQ(run.out.substr(0, run.out.find(" |")), "ARCINSPECT UNKNOWN - timed out after 1 s at b.arc, 0 of 1 files with findings");
}

// ---- --output ----------------------------------------------------------------------

TEST(CheckOutputFile, ReplacedWholeWithMode0644WhateverTheUmask)
{
    TempDir dir;
    ok_file(dir, "ok.arc");
    write_arc(dir / "bad.arc", plain_block(512, 7), 1);
    ASSERT_EQ(mkdir((dir / "metrics").c_str(), 0755), 0);
    {
        // The old file has mode 0600 and the run a umask of 077, so neither keeping the old mode
        // nor creating the file with 0644 alone would end in 0644: the mode has to be set
        // explicitly.
        const int fd = open((dir / "metrics/arcinspect.prom").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_EQ(write(fd, "old\n", 4), 4);
        close(fd);
    }
    const RunResult run = run_check({"--format=prometheus", "--output=metrics/arcinspect.prom", "ok.arc", "bad.arc"},
                                    {.directory = dir.path(), .umask = 077}, 0);
    EXPECT_EQ(run.out, "");
    const std::string written = written_text(dir / "metrics/arcinspect.prom");
    EXPECT_NE(written.find("arcinspect_check_finding{file=\"bad.arc\",result=\"short\"} 1\n"), std::string::npos)
        << written;
    struct stat status {};
    ASSERT_EQ(stat((dir / "metrics/arcinspect.prom").c_str(), &status), 0);
    if (!testing_windows()) {
        // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
        EXPECT_EQ(status.st_mode & 07777, 0644u);
    }
    EXPECT_EQ(entries(dir / "metrics"), std::vector<std::string>{"arcinspect.prom"}) << "a temporary file was left";
}

TEST(CheckOutputFile, AFailedWriteKeepsTheOldFile)
{
    if (testing_windows()) GTEST_SKIP() << "Windows has no file-size limit";
    // A file size limit is inherited by every process of the run, so a wrapper that writes files
    // would hit it as well.
    if (!default_wrapper().empty()) GTEST_SKIP() << "the limit would bind the wrapper's own files too";
    TempDir dir;
    std::vector<std::string> args = {"--all", "--output=report.txt"};
    // The shortest line, "archive-0.arc: ok: size 4096" with its line end, is 29 bytes, so 200
    // files give at least 5800 bytes of report against a limit of 1000.
    for (int i = 0; i < 200; ++i) {
        ok_file(dir, numbered_name("archive-", static_cast<std::size_t>(i), ".arc"));
        args.push_back(numbered_name("archive-", static_cast<std::size_t>(i), ".arc"));
    }
    {
        const int fd = open((dir / "report.txt").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(write(fd, "old\n", 4), 4);
        close(fd);
    }
    // The limit also raises SIGXFSZ, whose default action ends the process; the EFBIG message
    // expected below shows that the write returned an error instead. The archives are larger than
    // the limit too, but the test wrote them before the run.
    const RunResult run = run_check(args, {.directory = dir.path(), .file_size_limit = 1000}, 2);
    EXPECT_EQ(written_text(dir / "report.txt"), "old\n");
    EXPECT_EQ(run.err, "arcinspect-check: report.txt: " + text_of(EFBIG) + "\n");
    std::vector<std::string> left;
    for (const std::string& name : entries(dir.path())) {
        if (!name.ends_with(".arc")) left.push_back(name);
    }
    EXPECT_EQ(left, std::vector<std::string>{"report.txt"}) << "a temporary file was left";
    // A folder that does not exist: nothing to write into, and trouble.
    const RunResult nowhere = run_check({"--output=no/such/folder/report.txt", "archive-0.arc"}, {.directory = dir.path()}, 2);
    // The error names the file the user asked for, not a temporary one.
    EXPECT_EQ(nowhere.err, "arcinspect-check: no/such/folder/report.txt: " + text_of(ENOENT) + "\n");
}

// ---- options ----------------------------------------------------------------------

TEST(CheckOptions, FollowOperandsAndEndAtTwoDashes)
{
    TempDir dir;
    write_arc(dir / "-x.arc", plain_block(512, 7), 1);
    ok_file(dir, "a.arc");
    // An option is still recognised after an operand; only what follows "--" is taken as a file
    // name whatever it starts with.
    const RunResult run = run_check({"a.arc", "--all", "--", "-x.arc"}, {.directory = dir.path()}, 1);
    EXPECT_EQ(run.out, "a.arc: ok: size 4096\n-x.arc: short: 1 of 1024 bytes\n");
    // Without "--" the same argument is read as a group of single-letter options, and the message
    // names the first unknown letter alone.
    const RunResult dashed = run_check({"-x.arc"}, {.directory = dir.path()}, 2);
    EXPECT_EQ(dashed.err, "arcinspect-check: unrecognized option '-x'\nTry 'arcinspect-check --help' for more information.\n");
}

TEST(CheckOptions, NamesOnlyEscapedOrEndedByNul)
{
    TempDir dir;
    ok_file(dir, "a.arc");
    const std::string odd = testing_windows() ? "odd name.arc" : "odd\nname.arc";
    write_arc(dir / odd, plain_block(512, 7), 1);
    write_arc(dir / "b.arc", plain_block(512, 7), 1);
    const RunResult names = run_check({"-l", "a.arc", odd, "b.arc"}, {.directory = dir.path()}, 1);
    EXPECT_EQ(names.out, (testing_windows() ? "odd name.arc" : "odd\\nname.arc") + std::string("\nb.arc\n"));
    // With z the names go out as raw bytes, each ended by a NUL, so the line end needs no escape
    // and a reader can split the list without ambiguity.
    const RunResult raw = run_check({"-lz", "a.arc", odd, "b.arc"}, {.directory = dir.path()}, 1);
    EXPECT_EQ(raw.raw_out, odd + '\0' + "b.arc" + '\0');
}

// ---- system calls ------------------------------------------------------------------

// Per regular file: open (without updating its access time), status query,
// one read of the header block, close. Where the system refuses to leave
// the access time (the file is another user's), one open more, once.
TEST(CheckSystemCalls, FourPerRegularFile)
{
    std::string why;
    const std::string strace = find_strace(why);
    if (strace.empty()) GTEST_SKIP() << why;
    // Those extra calls would be counted along with the program's own.
    if (built_with_sanitizer) GTEST_SKIP() << "the sanitizer's runtime makes system calls of its own";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "tables").c_str(), 0777), 0);
    // The mode given to mkdir is reduced by the umask, so the folder is opened to every user by a
    // separate chmod.
    ASSERT_EQ(chmod((dir / "tables").c_str(), 0777), 0);
    constexpr std::size_t many = 200;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < many; ++i) {
        names.push_back(numbered_name("f", i, ".arc"));
        ok_file(dir, names.back());
    }
    // Runs the program on the first `files` names under strace and returns, for each system call,
    // how often it was made and how often it failed.
    const auto count = [&](std::size_t files, int user) {
        std::vector<std::string> args(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(files));
        // strace runs as the user too: its table goes where any user may write.
        const std::string table = dir / ("tables/calls" + std::to_string(files) + "-" + std::to_string(user));
        // The columns are chosen with -U so that the table starts with name, calls and errors in
        // that order, which the parsing below relies on.
        run_check(args, {.directory = dir.path(), .environment = {asan_options_when_traced()},
                         .wrapper = {strace, "-c", "-U", "name,calls,errors", "-o", table}, .user = user},
                  0);
        std::map<std::string, std::pair<long, long>> calls;
        std::istringstream lines(read_whole(table));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string name;
            long made = 0;
            long errors = 0;
            // The heading and the ruled lines have no number in second place, so reading `made`
            // fails and they are passed over; the row of totals has one and is left out by name.
            if (words >> name >> made && name != "total") {
                // strace leaves the errors column blank when no call failed, in which case the 0
                // stays.
                words >> errors;
                calls[name] = {made, errors};
            }
        }
        return calls;
    };
    // Subtracts the one-file run from the many-file run, which removes the calls for starting and
    // ending the program. If one file takes 5 opens in all and 200 files take 204, the difference
    // of 199 is one open for each further file.
    const auto per_file = [](const auto& one, const auto& all) {
        std::map<std::string, long> extra;
        for (const auto& [name, made] : all) {
            const long more = made.first - (one.count(name) ? one.at(name).first : 0);
            // Depending on the C library and the architecture, the status query shows up under
            // different names; they are brought under one so that a single expectation holds.
            if (more != 0) extra[name == "fstat" || name == "statx" || name == "fstat64" ? "newfstatat" : name] = more;
        }
        return extra;
    };
    const long more = static_cast<long>(many - 1);
    const std::map<std::string, long> four = {{"openat", more}, {"newfstatat", more}, {"pread64", more}, {"close", more}};
    EXPECT_EQ(per_file(count(1, -1), count(many, -1)), four);
    // Another user's files: the first open is refused with O_NOATIME, once.
    if (geteuid() == 0 && can_become(nobody, check_tool_path())) {
        const auto one = count(1, nobody);
        // The refused open happens once in either run, so it cancels out in the difference and the
        // expectation stays four. Trying O_NOATIME again for each file would add 199 opens here.
        EXPECT_EQ(per_file(one, count(many, nobody)), four);
        ASSERT_TRUE(one.count("openat"));
        // Without a refused open the comparison above would prove nothing about another user's
        // files, so the failure itself is checked as well.
        EXPECT_GE(one.at("openat").second, 1) << "the open with O_NOATIME was not refused";
    }
}

}  // namespace
