// Runs the built arcinspect as a separate process, with its standard output
// and standard error each sent where a test asks, and collects what it wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Whether the tests and the program are built with AddressSanitizer, whose
// runtime makes system calls of its own and needs a large stack.
#if defined(__SANITIZE_ADDRESS__)
#define ARCTEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ARCTEST_SANITIZED 1
#endif
#endif

namespace arctest {

#ifdef ARCTEST_SANITIZED
inline constexpr bool built_with_sanitizer = true;
#else
inline constexpr bool built_with_sanitizer = false;
#endif

enum class Sink {
    pipe,          // captured through a pipe
    regular_file,  // captured through a regular file
    terminal,      // captured through a pseudo-terminal in raw mode
    closed,        // the descriptor is closed before the program starts
    appended_file, // a regular file opened for appending, as ">>" opens it
    null_device,   // /dev/null: takes everything, shows nothing
    full_device,   // /dev/full: every write fails with ENOSPC
    read_only,     // /dev/null opened for reading: every write fails with EBADF
    early_reader,  // a pipe whose reader takes a few bytes, then goes away
    // A pipe of one page whose writing end is non-blocking, and a terminal
    // whose descriptor is non-blocking and has input typed ahead: each is
    // read only once it holds output and the program is asleep, waiting for
    // room, so that every write that finds it full would block.
    slow_nonblocking_pipe,
    slow_nonblocking_terminal,
    same_as_out,   // for standard error: wherever standard output goes
};

struct RunOptions {
    Sink out = Sink::pipe;
    Sink err = Sink::pipe;
    std::string directory;                 // where the program runs, if not here
    std::vector<std::string> environment;  // NAME=value entries, replacing inherited ones
    // A command the program runs under (strace, say), in place of the one
    // that $ARCINSPECT_WRAPPER names; a first word without a "/" is looked
    // up on $PATH.
    std::vector<std::string> wrapper;
    int user = -1;  // a user id to run the program as, if not the caller's
    bool stdin_closed = false;  // standard input closed, not the null device
    bool bare_environment = false;  // only `environment`, nothing inherited
    std::uint64_t file_size_limit = 0;  // RLIMIT_FSIZE in bytes, if not the default of 256 MiB
    std::uint64_t stack_limit = 0;      // RLIMIT_STACK in bytes, if not 0
    int open_files_limit = -1;          // RLIMIT_NOFILE, if not -1: set last, just before exec
    // Seconds after which a program still running is killed, and the test
    // fails saying so; 0: no limit but the test's own.
    int time_limit = 0;
    int umask = -1;       // the umask to run under, if not the test's own
    std::string program;  // the program to run, if not tool_path()
    std::function<void(int pid)> started;  // called once the process exists
    int exit_status = 0;  // the status it must exit with
};

struct RunResult {
    std::string out;  // with CR LF line ends made LF for a Windows build
    std::string err;
    std::string raw_out;  // exactly as written
    std::string raw_err;
    int exit_status = -1;  // -1 unless the process exited
    int signal = 0;        // the signal that ended it, if any
    // For a slow non-blocking destination: how often the reader found it
    // holding output with the program asleep, and the file status flags of
    // the program's standard output when it was done.
    int times_full = 0;
    int out_status_flags = -1;
};

// The program under test: $ARCINSPECT if set, otherwise the one just built.
std::string tool_path();

// arcinspect-check likewise: $ARCINSPECT_CHECK if set, otherwise the one
// just built.
std::string check_tool_path();

// Whether that program is a Windows build ($ARCINSPECT_PLATFORM=windows),
// run under Wine: its lines end in CR LF, and tests of what only Unix has
// (FIFOs, devices, symbolic links, users, system-call traces) are skipped.
bool testing_windows();

// Whether that program runs as a program of its own here, not inside Wine
// or qemu-user ($ARCINSPECT_PLATFORM=emulated): only then do a command the
// test runs it under (strace, stdbuf) and a preloaded library reach it.
bool testing_native();

// Why a test that traces the program or preloads a library into it skips
// where testing_native() is false.
std::string not_native_reason();

// The command every run goes through unless a test names its own:
// $ARCINSPECT_WRAPPER split at blanks (a Valgrind command line, or Wine
// for a Windows build), or nothing.
std::vector<std::string> default_wrapper();

// A wrapper that runs the program as "$@" of a shell command, under its
// emulator where it has one (qemu-user, Wine), but not under Valgrind: for
// commands that start it more than once (xargs) or give it a standard
// input of their own.
std::vector<std::string> in_shell(const std::string& command);

// Under that wrapper, descriptor 9 of the program is a file of its own for
// the wrapper's report (valgrind --log-fd=9), so that the program's standard
// error stays as the test set it up, closed or full. A run fails its test
// when anything was written there.
inline constexpr int wrapper_log_fd = 9;

// The user nobody, whom root runs programs as where a test needs a user
// that may not read everything.
inline constexpr int nobody = 65534;

// Whether a child can take on the user id `user` (a container may lack it)
// and then still run `program` (its folders may be closed to others).
bool can_become(int user, const std::string& program);

// The full path of a program found on $PATH, or "" if there is none.
std::string find_program(const std::string& name);

// The ASAN_OPTIONS entry for a run under strace: LeakSanitizer cannot work
// in a traced process; the rest of a sanitizer build's checks still can.
// Entries for ASAN_OPTIONS are fragments that run_tool joins to the
// inherited options and to each other.
std::string asan_options_when_traced();

// The environment entries that preload the library at `path` into the
// program.
std::vector<std::string> preloading(const std::string& path);

// The environment entries that make every status query of an archive fail
// with `error` (tests/fake_fstat.cpp, preloaded).
std::vector<std::string> failing_status_query(int error);

// The environment entries that make standard output report `size` as its
// preferred block size (tests/fake_fstat.cpp, preloaded).
std::vector<std::string> stdout_block_size(long size);

// The environment entries that make every allocation of `size` bytes fail
// (tests/fail_malloc.cpp, preloaded).
std::vector<std::string> failing_allocation(std::size_t size);

// Runs the program and collects what it wrote. Whatever a test checks
// besides, the run itself counts as a failure of the test unless the
// process exited with the status the options name, 0 unless they say
// otherwise (arcinspect has no other): a signal, a sanitizer's or
// Valgrind's report all end it otherwise.
RunResult run_tool(const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace arctest
