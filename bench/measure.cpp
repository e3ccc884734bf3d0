// Runs a program a number of times, one run after the other, then once more
// to see its memory, and prints the mean wall time of the timed runs in
// seconds and the program's peak resident memory in KiB:
//
//     arcinspect_measure COUNT OUT ERR PROGRAM [ARG...]
//
// Standard input is /dev/null; standard output and standard error go to the
// files OUT and ERR, truncated at every run.
//
// The peak is the program's own: the last run is traced, stopped as it
// exits, and its VmHWM read from /proc. The maximum resident memory that
// wait4 gives would also count the process that forked it.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

[[noreturn]] void die(const char* what)
{
    std::fprintf(stderr, "arcinspect_measure: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

// Starts the program, with the standard streams set up, and returns its pid.
pid_t start(char** program, const char* out, const char* err, bool traced)
{
    const pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        const int in_fd = open("/dev/null", O_RDONLY);
        const int out_fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in_fd < 0 || out_fd < 0 || err_fd < 0) _exit(126);
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        close(in_fd);
        close(out_fd);
        close(err_fd);
        if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
        execv(program[0], program);
        _exit(127);
    }
    return pid;
}

void expect_success(int status, const char* program)
{
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "arcinspect_measure: %s did not exit with 0\n", program);
        std::exit(2);
    }
}

// The VmHWM line of /proc/PID/status, in KiB.
long peak_of(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE* status = std::fopen(path.c_str(), "r");
    if (!status) die("open /proc status");
    char line[256];
    long peak = -1;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) peak = std::strtol(line + 6, nullptr, 10);
    }
    std::fclose(status);
    return peak;
}

// One traced run: stopped after its exec and again as it exits, where its
// memory is still there to be read.
long traced_peak(char** program, const char* out, const char* err)
{
    const pid_t pid = start(program, out, err, true);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) die("waitpid for exec");
    if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT) != 0) die("ptrace");
    long peak = -1;
    for (;;) {
        if (ptrace(PTRACE_CONT, pid, nullptr, nullptr) != 0) die("ptrace");
        if (waitpid(pid, &status, 0) != pid) die("waitpid");
        if (WIFEXITED(status) || WIFSIGNALED(status)) break;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) peak = peak_of(pid);
    }
    expect_success(status, program[0]);
    return peak;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: arcinspect_measure COUNT OUT ERR PROGRAM [ARG...]\n");
        return 2;
    }
    const long count = std::strtol(argv[1], nullptr, 10);
    const char* out = argv[2];
    const char* err = argv[3];
    char** program = argv + 4;

    double total = 0;
    for (long run = 0; run < count; ++run) {
        const double begin = now();
        const pid_t pid = start(program, out, err, false);
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) die("waitpid");
        total += now() - begin;
        expect_success(status, program[0]);
    }
    const long peak = traced_peak(program, out, err);
    std::printf("%.9f %ld\n", count > 0 ? total / static_cast<double>(count) : 0.0, peak);
    return 0;
}

