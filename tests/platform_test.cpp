// Unit tests of the POSIX layer: how standard output is to be buffered on
// each kind of descriptor, and that no archive is ever read on a standard
// descriptor. Each test moves this process's own standard descriptors for
// a moment and puts them back; no child process, which qemu-user does not
// always carry through a fork.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "named_case.h"
#include "platform/platform.h"

namespace {

using namespace arcinspect;
using arctest::PrintTo;

// A descriptor of this process put somewhere else until the end of the
// scope, then put back.
class MovedDescriptor {
public:
    MovedDescriptor(int fd, int replacement) : fd_(fd), saved_(dup(fd))
    {
        if (replacement >= 0) {
            dup2(replacement, fd);
        } else {
            close(fd);
        }
    }
    ~MovedDescriptor()
    {
        dup2(saved_, fd_);
        close(saved_);
    }
    MovedDescriptor(const MovedDescriptor&) = delete;
    MovedDescriptor& operator=(const MovedDescriptor&) = delete;

private:
    int fd_;
    int saved_;
};

// ---- how standard output is buffered ---------------------------------------------

enum class Destination { pipe, file, terminal, null_device };
enum class SetBefore { nothing, unbuffered, by_line, size_100 };

struct BufferingCase {
    std::string name;
    Destination destination;
    SetBefore set;
    Buffering mode;
    std::size_t size;  // 0: the descriptor's preferred block size, at most BUFSIZ
};

// A descriptor to write to of the given kind, and the other end where it
// has one; -1 where it cannot be had.
int open_destination(Destination destination, int* other_end)
{
    *other_end = -1;
    switch (destination) {
    case Destination::pipe: {
        int fds[2];
        if (pipe(fds) != 0) return -1;
        *other_end = fds[0];
        return fds[1];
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
        *other_end = master;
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
    int other_end = -1;
    const int destination = open_destination(c.destination, &other_end);
    ASSERT_GE(destination, 0);
    struct stat status {};
    ASSERT_EQ(fstat(destination, &status), 0);
    const std::size_t preferred = std::min<std::size_t>(static_cast<std::size_t>(status.st_blksize), BUFSIZ);

    OutputBuffering buffering{};
    {
        const MovedDescriptor out(platform_stdout_fd, destination);
        // A stream as a program starts with, untouched by the output this
        // test program has made so far.
        std::FILE* const saved = stdout;
        std::FILE* const fresh = fdopen(dup(destination), "w");
        ASSERT_NE(fresh, nullptr);
        stdout = fresh;
        static char buffer[100];
        switch (c.set) {
        case SetBefore::nothing: break;
        case SetBefore::unbuffered: setvbuf(stdout, nullptr, _IONBF, 0); break;
        case SetBefore::by_line: setvbuf(stdout, nullptr, _IOLBF, 0); break;
        case SetBefore::size_100: setvbuf(stdout, buffer, _IOFBF, sizeof buffer); break;
        }
        buffering = platform_stdout_buffering();
        stdout = saved;
        std::fclose(fresh);
    }
    close(destination);
    if (other_end >= 0) close(other_end);

    EXPECT_EQ(buffering.mode, c.mode);
    if (c.mode != Buffering::none) {
        EXPECT_EQ(buffering.size, c.size ? c.size : preferred);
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
    int fd = -1;
    bool still_closed = false;
    {
        const MovedDescriptor in(0, -1);
        fd = platform_open_read("/proc/self/exe");
        still_closed = fcntl(0, F_GETFD) == -1;
        if (fd >= 0) close(fd);
    }
    EXPECT_GT(fd, 2);
    EXPECT_TRUE(still_closed) << "the file stayed on descriptor 0 as well";
}

TEST(OpenRead, FailsWithTheMovesErrorWhereNoDescriptorIsLeft)
{
    rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    int fd = -1;
    int error = 0;
    int move_error = 0;  // what a move above the standard descriptors fails with here
    bool still_closed = false;
    {
        const MovedDescriptor in(0, -1);
        // No descriptor from 3 on: the file can be opened on 0, but not moved.
        const rlimit three = {3, limit.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &three) != 0) {
            GTEST_SKIP() << "the limit on descriptors cannot be lowered here (Valgrind keeps its own)";
        }
        errno = 0;
        fd = platform_open_read("/proc/self/exe");
        error = errno;
        still_closed = fcntl(0, F_GETFD) == -1;
        if (fcntl(2, F_DUPFD, 3) < 0) move_error = errno;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    EXPECT_EQ(fd, -1);
    // EINVAL from the kernel; Valgrind, which keeps descriptors of its own,
    // says EMFILE.
    EXPECT_NE(move_error, 0);
    EXPECT_EQ(error, move_error);
    EXPECT_TRUE(still_closed) << "the file was left open on descriptor 0";
}

}  // namespace
