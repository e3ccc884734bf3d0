#include "run_tool.h"

#include "fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace arctest {
namespace {

// The bytes an early reader takes before it closes its end.
constexpr std::size_t early_reader_bytes = 16;

// The largest file a run may write (its capture file, a trace): far more
// than any test's output.
constexpr rlim_t most_written = 256 * 1024 * 1024;

struct Channel {
    Sink sink = Sink::pipe;
    int child_fd = -1;   // becomes the program's descriptor
    int parent_fd = -1;  // what the test reads
    int kept_fd = -1;    // the program's end, kept to read its flags afterwards
    std::string file_path;
    std::string data;
    bool open = false;
};

bool is_slow(Sink sink)
{
    return sink == Sink::slow_nonblocking_pipe || sink == Sink::slow_nonblocking_terminal;
}

void open_terminal(Channel& channel)
{
    channel.parent_fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (channel.parent_fd < 0 || grantpt(channel.parent_fd) != 0 || unlockpt(channel.parent_fd) != 0)
        fail("posix_openpt");
    channel.child_fd = open(ptsname(channel.parent_fd), O_RDWR | O_NOCTTY);
    if (channel.child_fd < 0) fail("open pts");
    termios mode{};
    tcgetattr(channel.child_fd, &mode);
    cfmakeraw(&mode);  // no CR added before LF
    tcsetattr(channel.child_fd, TCSANOW, &mode);
}

// Opens a file for the program to write, as a shell's redirection would.
void open_capture_file(Channel& channel, int flags)
{
    std::string path = (std::filesystem::temp_directory_path() / "arcinspect-capture-XXXXXX").string();
    const int created = mkstemp(path.data());
    if (created < 0) fail("mkstemp");
    close(created);
    channel.child_fd = open(path.c_str(), flags);
    if (channel.child_fd < 0) fail("open capture file");
    channel.file_path = path;
}

void prepare(Channel& channel)
{
    switch (channel.sink) {
    case Sink::pipe:
    case Sink::early_reader:
    case Sink::slow_nonblocking_pipe: {
        int fds[2];
        if (pipe(fds) != 0) fail("pipe");
        channel.parent_fd = fds[0];
        channel.child_fd = fds[1];
        if (channel.sink == Sink::slow_nonblocking_pipe) {
            // One page, so that it fills at every write; the flag belongs
            // to the open pipe, so the program inherits it.
            if (fcntl(channel.child_fd, F_SETPIPE_SZ, 4096) < 0) fail("fcntl F_SETPIPE_SZ");
            if (fcntl(channel.child_fd, F_SETFL, O_NONBLOCK) != 0) fail("fcntl O_NONBLOCK");
        }
        break;
    }
    case Sink::regular_file:
        open_capture_file(channel, O_WRONLY | O_TRUNC);  // ">file"
        break;
    case Sink::appended_file:
        open_capture_file(channel, O_WRONLY | O_APPEND);  // ">>file"
        break;
    case Sink::terminal:
        open_terminal(channel);
        break;
    case Sink::slow_nonblocking_terminal: {
        open_terminal(channel);
        if (fcntl(channel.child_fd, F_SETFL, O_NONBLOCK) != 0) fail("fcntl O_NONBLOCK");
        const std::string typed = "typed ahead\n";
        if (write(channel.parent_fd, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
            fail("type ahead");
        break;
    }
    case Sink::null_device:
        channel.child_fd = open("/dev/null", O_WRONLY);
        if (channel.child_fd < 0) fail("open /dev/null");
        break;
    case Sink::full_device:
        channel.child_fd = open("/dev/full", O_WRONLY);
        if (channel.child_fd < 0) fail("open /dev/full");
        break;
    case Sink::read_only:
        channel.child_fd = open("/dev/null", O_RDONLY);
        if (channel.child_fd < 0) fail("open /dev/null");
        break;
    case Sink::closed:
    case Sink::same_as_out:
        break;
    }
    channel.open = channel.parent_fd >= 0;
}

// In the child, between fork and exec: only async-signal-safe calls.
void attach(const Channel& channel, int target)
{
    if (channel.sink == Sink::closed) {
        close(target);
    } else if (channel.sink == Sink::same_as_out) {
        dup2(1, target);
    } else {
        dup2(channel.child_fd, target);
    }
}

void read_some(Channel& channel)
{
    char buffer[65536];
    const ssize_t n = read(channel.parent_fd, buffer, sizeof buffer);
    if (n > 0) {
        channel.data.append(buffer, static_cast<std::size_t>(n));
        if (channel.sink == Sink::early_reader && channel.data.size() >= early_reader_bytes) {
            channel.data.resize(early_reader_bytes);
            close(channel.parent_fd);
            channel.open = false;
        }
        return;
    }
    if (n < 0 && errno == EINTR) return;
    // End of file; a pseudo-terminal reports EIO once the last writer is gone.
    close(channel.parent_fd);
    channel.open = false;
}

// The process that runs the program: `pid` itself, or the innermost of a
// line of children that it started (strace starts its tracee so).
pid_t innermost(pid_t pid)
{
    for (;;) {
        std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        pid_t child = 0;
        if (!(children >> child)) return pid;
        pid = child;
    }
}

// Whether the process sleeps (waiting for room, as nothing else puts the
// program to sleep), or is gone.
bool asleep_or_gone(pid_t pid)
{
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(stat_file, stat)) return true;
    const std::size_t end_of_name = stat.rfind(')');
    if (end_of_name == std::string::npos || end_of_name + 2 >= stat.size()) return true;
    const char state = stat[end_of_name + 2];
    return state == 'S' || state == 'Z' || state == 'X';
}

// Whether a slow destination may be read now: it holds output, and the
// program sleeps, so that its next write finds no room.
bool full_and_waited_for(const Channel& channel, pid_t pid)
{
    int pending = 0;
    if (ioctl(channel.parent_fd, FIONREAD, &pending) != 0 || pending == 0) return false;
    return asleep_or_gone(innermost(pid));
}

// What the program wrote into a capture file, which then goes away.
std::string take_file(const std::string& path)
{
    std::string data = read_whole(path);
    unlink(path.c_str());
    return data;
}

}  // namespace

std::string tool_path()
{
    const char* path = std::getenv("ARCINSPECT");
    return path && *path ? path : ARCINSPECT_PATH;
}

std::string check_tool_path()
{
    const char* path = std::getenv("ARCINSPECT_CHECK");
    return path && *path ? path : ARCINSPECT_CHECK_PATH;
}

bool testing_windows()
{
    const char* platform = std::getenv("ARCINSPECT_PLATFORM");
    return platform && std::string_view(platform) == "windows";
}

bool testing_native()
{
    const char* platform = std::getenv("ARCINSPECT_PLATFORM");
    return !platform || !*platform;
}

std::string not_native_reason()
{
    return testing_windows() ? "strace and preloaded libraries meet Wine, not the program"
                             : "strace and preloaded libraries meet qemu-user, not the program";
}

namespace {

// A Windows build ends every line with CR LF. Checks that no LF came out alone, and gives the text with
// CR LF made LF again, so that the same expectations hold on both systems.
std::string from_text_mode(const std::string& raw, const char* stream)
{
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) {
            ADD_FAILURE() << stream << " has a line feed without a carriage return at byte " << i;
        }
        text += raw[i];
    }
    return text;
}

}  // namespace

std::vector<std::string> default_wrapper()
{
    std::vector<std::string> words;
    const char* command = std::getenv("ARCINSPECT_WRAPPER");
    std::istringstream in(command ? command : "");
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

bool can_become(int user, const std::string& program)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const bool became = setgid(static_cast<gid_t>(user)) == 0 && setuid(static_cast<uid_t>(user)) == 0;
        _exit(became && access(program.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> in_shell(const std::string& command)
{
    std::vector<std::string> wrapper = {"/bin/sh", "-c", command, "sh"};
    if (!testing_native()) {
        const std::vector<std::string> emulator = default_wrapper();
        wrapper.insert(wrapper.end(), emulator.begin(), emulator.end());
    }
    return wrapper;
}

std::string find_program(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

std::string asan_options_when_traced()
{
    return "ASAN_OPTIONS=detect_leaks=0";
}

std::vector<std::string> preloading(const std::string& path)
{
    // The libraries are built without the sanitizer, so that programs
    // without it (stdbuf) can load them too; a sanitizer build must then
    // let them come first.
    return {"LD_PRELOAD=" + path, "ASAN_OPTIONS=verify_asan_link_order=0"};
}

std::vector<std::string> failing_status_query(int error)
{
    std::vector<std::string> entries = preloading(FAKE_FSTAT_PATH);
    entries.push_back("ARCINSPECT_TEST_FSTAT_ERRNO=" + std::to_string(error));
    return entries;
}

std::vector<std::string> stdout_block_size(long size)
{
    std::vector<std::string> entries = preloading(FAKE_FSTAT_PATH);
    entries.push_back("ARCINSPECT_TEST_STDOUT_BLKSIZE=" + std::to_string(size));
    return entries;
}

std::vector<std::string> failing_allocation(std::size_t size)
{
    std::vector<std::string> entries = preloading(FAIL_MALLOC_PATH);
    entries.push_back("ARCINSPECT_TEST_FAIL_MALLOC_SIZE=" + std::to_string(size));
    return entries;
}

namespace {

// The environment of the program: the inherited one (unless bare), with
// the extra entries in place of inherited ones of the same name. Entries
// for ASAN_OPTIONS are fragments, joined to the inherited options and to
// each other, so that no helper's option drops another's.
std::vector<std::string> program_environment(const RunOptions& options)
{
    const std::string asan = "ASAN_OPTIONS=";
    std::vector<std::string> entries;
    std::string asan_options;
    for (char** e = environ; *e && !options.bare_environment; ++e) {
        const std::string_view entry = *e;
        if (entry.starts_with(asan)) {
            asan_options = entry.substr(asan.size());
            continue;
        }
        const std::string_view name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& extra : options.environment) replaced |= extra.starts_with(name);
        if (!replaced) entries.emplace_back(entry);
    }
    for (const std::string& extra : options.environment) {
        if (extra.starts_with(asan)) {
            if (!asan_options.empty()) asan_options += ':';
            asan_options += extra.substr(asan.size());
        } else {
            entries.push_back(extra);
        }
    }
    if (!asan_options.empty()) entries.push_back(asan + asan_options);
    return entries;
}

}  // namespace

RunResult run_tool(const std::vector<std::string>& args, const RunOptions& options)
{
    Channel out;
    out.sink = options.out;
    Channel err;
    err.sink = options.err;
    prepare(out);
    prepare(err);

    std::vector<std::string> command = options.wrapper.empty() ? default_wrapper() : options.wrapper;
    const bool wrapped_by_default = options.wrapper.empty() && !command.empty();
    Channel wrapper_log;
    wrapper_log.sink = Sink::regular_file;
    if (wrapped_by_default) prepare(wrapper_log);

    if (!command.empty() && command[0].find('/') == std::string::npos) {
        command[0] = find_program(command[0]);
    }
    command.push_back(options.program.empty() ? tool_path() : options.program);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> environment = program_environment(options);
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
        if (options.user >= 0) {
            const auto id = static_cast<uid_t>(options.user);
            if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(126);
        }
        // As a shell leaves them, whatever the test runner set.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        {
            // No file the program or its wrapper writes may grow without
            // end: a program that writes in a loop fills no disk.
            const rlim_t size = options.file_size_limit != 0 ? options.file_size_limit : most_written;
            const rlimit limit = {size, size};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        if (options.umask >= 0) ::umask(static_cast<mode_t>(options.umask));
        if (options.stack_limit != 0) {
            const rlimit limit = {options.stack_limit, options.stack_limit};
            if (setrlimit(RLIMIT_STACK, &limit) != 0) _exit(126);
        }
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        if (options.stdin_closed) close(0);
        attach(out, 1);
        attach(err, 2);
        if (wrapped_by_default) attach(wrapper_log, wrapper_log_fd);
        // Leave the program only its three standard descriptors (and the
        // wrapper its log).
        if (wrapped_by_default) {
            close_range(3, wrapper_log_fd - 1, 0);
            close_range(wrapper_log_fd + 1, ~0u, 0);
        } else {
            close_range(3, ~0u, 0);
        }
        if (options.open_files_limit >= 0) {
            const auto files = static_cast<rlim_t>(options.open_files_limit);
            const rlimit limit = {files, files};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }

    if (options.started) options.started(pid);
    for (Channel* channel : {&out, &err, &wrapper_log}) {
        if (channel->child_fd < 0) continue;
        if (is_slow(channel->sink)) {
            channel->kept_fd = channel->child_fd;
        } else {
            close(channel->child_fd);
        }
    }
    // Read until both streams are closed, or until the program has exited
    // and what it wrote is drained: a helper it started (Wine's services,
    // say) may hold them open long after, and the end kept of a slow
    // destination holds it open until then.
    int status = 0;
    bool exited = false;
    int times_full = 0;
    int out_status_flags = -1;
    const auto started = std::chrono::steady_clock::now();
    bool killed = false;
    while (out.open || err.open) {
        if (options.time_limit > 0 && !killed && !exited &&
            std::chrono::steady_clock::now() - started > std::chrono::seconds(options.time_limit)) {
            ADD_FAILURE() << "the program was still running after " << options.time_limit << " s";
            kill(pid, SIGKILL);
            killed = true;
        }
        pollfd fds[2];
        Channel* channels[2];
        nfds_t count = 0;
        bool held_back = false;  // a slow destination that may not be read yet
        bool slow_open = false;  // one whose kept end is closed: it ends of itself
        for (Channel* channel : {&out, &err}) {
            if (!channel->open) continue;
            if (is_slow(channel->sink) && !exited) {
                if (!full_and_waited_for(*channel, pid)) {
                    held_back = true;
                    continue;
                }
                ++times_full;
            }
            slow_open |= is_slow(channel->sink);
            fds[count] = {channel->parent_fd, POLLIN, 0};
            channels[count++] = channel;
        }
        const int ready = poll(fds, count, exited ? (slow_open ? 50 : 0) : held_back ? 1 : 50);
        if (ready < 0) {
            if (errno == EINTR) continue;
            fail("poll");
        }
        if (ready == 0) {
            if (exited) break;
            exited = waitpid(pid, &status, WNOHANG) == pid;
            // The program is done with its end of a slow destination: once
            // that is closed too, what is left of the output is read to its
            // end.
            for (Channel* channel : {&out, &err}) {
                if (!exited || channel->kept_fd < 0) continue;
                if (channel == &out) out_status_flags = fcntl(channel->kept_fd, F_GETFL);
                close(channel->kept_fd);
                channel->kept_fd = -1;
            }
            continue;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents != 0) read_some(*channels[i]);
        }
    }
    for (Channel* channel : {&out, &err}) {
        if (channel->open) close(channel->parent_fd);
    }
    while (!exited && waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) fail("waitpid");
    }

    RunResult result;
    result.times_full = times_full;
    result.out_status_flags = out_status_flags;
    for (Channel* channel : {&out, &err}) {
        if (channel->kept_fd >= 0) close(channel->kept_fd);
    }
    result.raw_out = out.file_path.empty() ? out.data : take_file(out.file_path);
    result.raw_err = err.file_path.empty() ? err.data : take_file(err.file_path);
    const bool text_mode = testing_windows();
    result.out = text_mode ? from_text_mode(result.raw_out, "standard output") : result.raw_out;
    result.err = text_mode ? from_text_mode(result.raw_err, "standard error") : result.raw_err;
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    if (wrapped_by_default) {
        EXPECT_EQ(take_file(wrapper_log.file_path), "") << "the wrapper's report";
    }
    if (killed) return result;
    EXPECT_EQ(result.signal, 0) << "arcinspect ended by " << strsignal(result.signal);
    EXPECT_EQ(result.exit_status, options.exit_status)
        << (options.program.empty() ? tool_path() : options.program) << " must exit with status "
        << options.exit_status << "; standard error:\n"
        << result.err;
    return result;
}

}  // namespace arctest
