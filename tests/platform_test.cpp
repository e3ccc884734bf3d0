// Unit tests of the POSIX layer, each in a child process of its own whose
// standard descriptors it may close or move: how standard output is to be
// buffered on each kind of descriptor, and that no archive is ever read on
// a standard descriptor.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "named_case.h"
#include "platform/platform.h"

namespace {

using namespace arcinspect;
using arctest::PrintTo;

// What a child found, sent back through a pipe.
struct Finding {
    int mode = -1;
    int fd = -1;
    int error = 0;
    int std_fd_closed = 0;
    std::size_t size = 0;
    std::size_t preferred = 0;  // the descriptor's block size, at most BUFSIZ
};

// Runs `body` in a child process and gives back what it found.
Finding in_child(const std::function<Finding()>& body)
{
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const Finding found = body();
        (void)!write(fds[1], &found, sizeof found);
        _exit(0);
    }
    close(fds[1]);
    Finding found;
    const bool complete = read(fds[0], &found, sizeof found) == static_cast<ssize_t>(sizeof found);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(complete) << "the child sent nothing back";
    return found;
}

// ---- how standard output is buffered ---------------------------------------------

enum class Destination { pipe, file, terminal, null_device };
enum class SetBefore { nothing, unbuffered, by_line, size_100 };

struct BufferingCase {
    std::string name;
    Destination destination;
    SetBefore set;
    Buffering mode;
    std::size_t size;  // 0: the file's preferred block size, as the C library caps it
};

int open_destination(Destination destination)
{
    switch (destination) {
    case Destination::pipe: {
        int fds[2];
        if (pipe(fds) != 0) return -1;
        return fds[1];  // the reading end stays open in the child
    }
    case Destination::file: {
        char path[] = "/tmp/arcinspect-platform-XXXXXX";
        const int fd = mkstemp(path);
        unlink(path);
        return fd;
    }
    case Destination::terminal: {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
        return open(ptsname(master), O_RDWR | O_NOCTTY);
    }
    case Destination::null_device:
        return open("/dev/null", O_WRONLY);
    }
    return -1;
}

class StdoutBuffering : public testing::TestWithParam<BufferingCase> {};

TEST_P(StdoutBuffering, AsTheCLibraryWould)
{
    const BufferingCase& c = GetParam();
    const Finding found = in_child([&c] {
        Finding f;
        const int fd = open_destination(c.destination);
        if (fd < 0 || dup2(fd, platform_stdout_fd) < 0) return f;
#ifdef __GLIBC__
        // A stream as a program starts with, untouched by the test's own
        // output before the fork.
        if (std::FILE* fresh = fdopen(platform_stdout_fd, "w")) stdout = fresh;
#endif
        static char buffer[100];
        switch (c.set) {
        case SetBefore::nothing: break;
        case SetBefore::unbuffered: setvbuf(stdout, nullptr, _IONBF, 0); break;
        case SetBefore::by_line: setvbuf(stdout, nullptr, _IOLBF, 0); break;
        case SetBefore::size_100: setvbuf(stdout, buffer, _IOFBF, sizeof buffer); break;
        }
        const OutputBuffering buffering = platform_stdout_buffering();
        f.mode = static_cast<int>(buffering.mode);
        f.size = buffering.size;
        struct stat status {};
        fstat(platform_stdout_fd, &status);
        f.preferred = std::min<std::size_t>(static_cast<std::size_t>(status.st_blksize), BUFSIZ);
        return f;
    });
    EXPECT_EQ(found.mode, static_cast<int>(c.mode));
    if (c.mode != Buffering::none) {
        EXPECT_EQ(found.size, c.size ? c.size : found.preferred);
    }
}

#ifdef ARCINSPECT_PORTABLE_BUFFERING
// Without <stdio_ext.h> nothing set from outside can be seen.
constexpr bool sees_settings = false;
#else
constexpr bool sees_settings = true;
#endif

INSTANTIATE_TEST_SUITE_P(
    Platform, StdoutBuffering,
    testing::Values(
        BufferingCase{"PipeInBlocksOfPipeBuf", Destination::pipe, SetBefore::nothing, Buffering::full, PIPE_BUF},
        BufferingCase{"FileInBlocksOfItsBlockSize", Destination::file, SetBefore::nothing, Buffering::full, 0},
        BufferingCase{"TerminalByLine", Destination::terminal, SetBefore::nothing, Buffering::line, 0},
        BufferingCase{"NullDeviceInBlocks", Destination::null_device, SetBefore::nothing, Buffering::full, 0},
        BufferingCase{"SetUnbuffered", Destination::pipe, SetBefore::unbuffered,
                      sees_settings ? Buffering::none : Buffering::full, PIPE_BUF},
        BufferingCase{"SetByLine", Destination::pipe, SetBefore::by_line,
                      sees_settings ? Buffering::line : Buffering::full, PIPE_BUF},
        BufferingCase{"SetSizeOnATerminal", Destination::terminal, SetBefore::size_100,
                      sees_settings ? Buffering::full : Buffering::line, sees_settings ? 100u : 0u}),
    arctest::case_name<BufferingCase>);

// ---- no archive on a standard descriptor -------------------------------------------

TEST(OpenRead, MovesAFileOffAClosedStandardDescriptor)
{
    const Finding found = in_child([] {
        Finding f;
        close(0);
        f.fd = platform_open_read("/proc/self/exe");
        f.std_fd_closed = fcntl(0, F_GETFD) == -1;
        return f;
    });
    EXPECT_GT(found.fd, 2);
    EXPECT_TRUE(found.std_fd_closed) << "the file stayed on descriptor 0 as well";
}

TEST(OpenRead, FailsWithTheMovesErrorWhereNoDescriptorIsLeft)
{
    const Finding found = in_child([] {
        Finding f;
        close(0);
        // No descriptor from 3 on: the file can be opened on 0, but not moved.
        const rlimit three = {3, 3};
        if (setrlimit(RLIMIT_NOFILE, &three) != 0) {
            f.error = -1;
            return f;
        }
        errno = 0;
        f.fd = platform_open_read("/proc/self/exe");
        f.error = errno;
        f.std_fd_closed = fcntl(0, F_GETFD) == -1;
        return f;
    });
    if (found.error == -1) GTEST_SKIP() << "the limit on descriptors cannot be lowered here (Valgrind keeps its own)";
    EXPECT_EQ(found.fd, -1);
    EXPECT_EQ(found.error, EINVAL);
    EXPECT_TRUE(found.std_fd_closed) << "the file was left open on descriptor 0";
}

}  // namespace
