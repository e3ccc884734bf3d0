#include "run_tool.h"

#include "fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sstream>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <csignal>
#include <sys/resource.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace arctest {
namespace {

// The bytes an early reader takes before it closes its end.
constexpr std::size_t early_reader_bytes = 16;

struct Channel {
    Sink sink = Sink::pipe;
    int child_fd = -1;   // becomes the program's descriptor
    int parent_fd = -1;  // what the test reads
    std::string file_path;
    std::string data;
    bool open = false;
};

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
        // The flag belongs to the open pipe, so the program inherits it.
        if (channel.sink == Sink::slow_nonblocking_pipe &&
            fcntl(channel.child_fd, F_SETFL, O_NONBLOCK) != 0)
            fail("fcntl O_NONBLOCK");
        break;
    }
    case Sink::regular_file: {
        std::string path =
            (std::filesystem::temp_directory_path() / "arcinspect-capture-XXXXXX").string();
        const int created = mkstemp(path.data());
        if (created < 0) fail("mkstemp");
        close(created);
        // Write-only, as a shell's "2>file" opens it.
        channel.child_fd = open(path.c_str(), O_WRONLY | O_TRUNC);
        if (channel.child_fd < 0) fail("open capture file");
        channel.file_path = path;
        break;
    }
    case Sink::terminal: {
        channel.parent_fd = posix_openpt(O_RDWR | O_NOCTTY);
        if (channel.parent_fd < 0 || grantpt(channel.parent_fd) != 0 ||
            unlockpt(channel.parent_fd) != 0)
            fail("posix_openpt");
        channel.child_fd = open(ptsname(channel.parent_fd), O_RDWR | O_NOCTTY);
        if (channel.child_fd < 0) fail("open pts");
        termios mode{};
        tcgetattr(channel.child_fd, &mode);
        cfmakeraw(&mode);  // no CR added before LF
        tcsetattr(channel.child_fd, TCSANOW, &mode);
        break;
    }
    case Sink::full_device:
        channel.child_fd = open("/dev/full", O_WRONLY);
        if (channel.child_fd < 0) fail("open /dev/full");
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
    std::size_t wanted = sizeof buffer;
    if (channel.sink == Sink::slow_nonblocking_pipe) {
        // Slower than the program writes, so that the pipe fills up.
        usleep(1000);
        wanted = 4096;
    }
    const ssize_t n = read(channel.parent_fd, buffer, wanted);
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

std::string read_file(const std::string& path)
{
    std::string data;
    const int fd = open(path.c_str(), O_RDONLY);
    char buffer[65536];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0) {
        data.append(buffer, static_cast<std::size_t>(n));
    }
    if (fd >= 0) close(fd);
    unlink(path.c_str());
    return data;
}

}  // namespace

std::string tool_path()
{
    const char* path = std::getenv("ARCINSPECT");
    return path && *path ? path : ARCINSPECT_PATH;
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

// A Windows build writes its streams in text mode: every LF it writes comes
// out as CR LF. Checks that no LF came out alone, and gives the text with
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
    const char* options = std::getenv("ASAN_OPTIONS");
    return "ASAN_OPTIONS=" + std::string(options ? options : "") + ":detect_leaks=0";
}

std::vector<std::string> preloading(const std::string& path)
{
    // The libraries are built without the sanitizer, so that programs
    // without it (stdbuf) can load them too; a sanitizer build must then
    // let them come first.
    const char* options = std::getenv("ASAN_OPTIONS");
    return {"LD_PRELOAD=" + path,
            "ASAN_OPTIONS=" + std::string(options ? options : "") + ":verify_asan_link_order=0"};
}

std::vector<std::string> failing_status_query(int error)
{
    std::vector<std::string> entries = preloading(FAIL_FSTAT_PATH);
    entries.push_back("ARCINSPECT_TEST_FSTAT_ERRNO=" + std::to_string(error));
    return entries;
}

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
    command.push_back(tool_path());
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The extra entries replace inherited ones of the same name.
    std::vector<char*> envp;
    for (char** e = environ; *e && !options.bare_environment; ++e) {
        const std::string_view entry = *e;
        const std::string_view name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& extra : options.environment) replaced |= extra.starts_with(name);
        if (!replaced) envp.push_back(*e);
    }
    for (const std::string& e : options.environment) envp.push_back(const_cast<char*>(e.c_str()));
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
        if (options.file_size_limit != 0) {
            const rlimit limit = {options.file_size_limit, options.file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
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
        for (int fd = 3; fd < 1024; ++fd) {
            if (!(wrapped_by_default && fd == wrapper_log_fd)) close(fd);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }

    for (Channel* channel : {&out, &err, &wrapper_log}) {
        if (channel->child_fd >= 0) close(channel->child_fd);
    }
    // Read until both streams are closed, or until the program has exited
    // and what it wrote is drained: a helper it started (Wine's services,
    // say) may hold them open long after.
    int status = 0;
    bool exited = false;
    while (out.open || err.open) {
        pollfd fds[2];
        Channel* channels[2];
        nfds_t count = 0;
        for (Channel* channel : {&out, &err}) {
            if (!channel->open) continue;
            fds[count] = {channel->parent_fd, POLLIN, 0};
            channels[count++] = channel;
        }
        const int ready = poll(fds, count, exited ? 0 : 50);
        if (ready < 0) {
            if (errno == EINTR) continue;
            fail("poll");
        }
        if (ready == 0) {
            if (exited) break;
            exited = waitpid(pid, &status, WNOHANG) == pid;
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
    result.raw_out = out.sink == Sink::regular_file ? read_file(out.file_path) : out.data;
    result.raw_err = err.sink == Sink::regular_file ? read_file(err.file_path) : err.data;
    const bool text_mode = testing_windows();
    result.out = text_mode ? from_text_mode(result.raw_out, "standard output") : result.raw_out;
    result.err = text_mode ? from_text_mode(result.raw_err, "standard error") : result.raw_err;
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    if (wrapped_by_default) {
        EXPECT_EQ(read_file(wrapper_log.file_path), "") << "the wrapper's report";
    }
    EXPECT_EQ(result.signal, 0) << "arcinspect ended by " << strsignal(result.signal);
    EXPECT_EQ(result.exit_status, 0) << "arcinspect must exit with status 0; standard error:\n"
                                     << result.err;
    return result;
}

}  // namespace arctest
