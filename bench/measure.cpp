// Runs a program a number of times, one run after the other, then once more
// to see its memory, and prints the mean wall time of the timed runs in
// seconds, the program's peak resident memory and its anonymous resident
// memory (stack, heap, data: what grows with its input) at exit, in KiB:
//
//     arcinspect_measure COUNT OUT ERR [--status=N] PROGRAM [ARG...]
//
// Every run must exit with status N, 0 unless --status says otherwise
// (arcinspect-check exits with 1 where it has findings).
// Standard input is /dev/null; standard output and standard error go to the
// files OUT and ERR, truncated before every run and outside its time.
//
// The figures are the program's own: the last run is traced, stopped as it
// exits, and its VmHWM and RssAnon read from /proc. The maximum resident memory that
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

// The standard streams of one run, opened (and the output files truncated)
// before its clock starts.
struct Streams {
    int in;
    int out;
    int err;
};

Streams open_streams(const char* out, const char* err)
{
    const Streams streams{open("/dev/null", O_RDONLY), open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644),
                          open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644)};
    if (streams.in < 0 || streams.out < 0 || streams.err < 0) die("open");
    return streams;
}

void close_streams(const Streams& streams)
{
    close(streams.in);
    close(streams.out);
    close(streams.err);
}

// Starts the program on those streams and returns its pid.
pid_t start(char** program, const Streams& streams, bool traced)
{
    const pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        dup2(streams.in, 0);
        dup2(streams.out, 1);
        dup2(streams.err, 2);
        close_streams(streams);
        if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
        execv(program[0], program);
        _exit(127);
    }
    return pid;
}

void expect_status(int status, int expected, const char* program)
{
    if (!WIFEXITED(status) || WEXITSTATUS(status) != expected) {
        std::fprintf(stderr, "arcinspect_measure: %s did not exit with %d\n", program, expected);
        std::exit(2);
    }
}

struct Memory {
    long peak = -1;       // VmHWM
    long anonymous = -1;  // RssAnon
};

Memory memory_of(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE* status = std::fopen(path.c_str(), "r");
    if (!status) die("open /proc status");
    char line[256];
    Memory memory;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) memory.peak = std::strtol(line + 6, nullptr, 10);
        if (std::strncmp(line, "RssAnon:", 8) == 0) memory.anonymous = std::strtol(line + 8, nullptr, 10);
    }
    std::fclose(status);
    return memory;
}

// One traced run: stopped after its exec and again as it exits, where its
// memory is still there to be read.
Memory traced_memory(char** program, const char* out, const char* err, int expected)
{
    const Streams streams = open_streams(out, err);
    const pid_t pid = start(program, streams, true);
    close_streams(streams);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) die("waitpid for exec");
    if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT) != 0) die("ptrace");
    Memory memory;
    for (;;) {
        if (ptrace(PTRACE_CONT, pid, nullptr, nullptr) != 0) die("ptrace");
        if (waitpid(pid, &status, 0) != pid) die("waitpid");
        if (WIFEXITED(status) || WIFSIGNALED(status)) break;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) memory = memory_of(pid);
    }
    expect_status(status, expected, program[0]);
    return memory;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: arcinspect_measure COUNT OUT ERR [--status=N] PROGRAM [ARG...]\n");
        return 2;
    }
    const long count = std::strtol(argv[1], nullptr, 10);
    const char* out = argv[2];
    const char* err = argv[3];
    char** program = argv + 4;
    int expected = 0;
    if (std::strncmp(*program, "--status=", 9) == 0) {
        expected = static_cast<int>(std::strtol(*program + 9, nullptr, 10));
        ++program;
    }

    double total = 0;
    for (long run = 0; run < count; ++run) {
        const Streams streams = open_streams(out, err);
        const double begin = now();
        const pid_t pid = start(program, streams, false);
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) die("waitpid");
        total += now() - begin;
        close_streams(streams);
        expect_status(status, expected, program[0]);
    }
    const Memory memory = traced_memory(program, out, err, expected);
    std::printf("%.9f %ld %ld\n", count > 0 ? total / static_cast<double>(count) : 0.0, memory.peak,
                memory.anonymous);
    return 0;
}

