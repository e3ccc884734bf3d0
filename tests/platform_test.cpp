// Unit tests of the POSIX layer: what it shows of standard output on each
// kind of descriptor, and that no archive is ever read on a standard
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

// ---- what the platform shows of standard output -----------------------------------

enum class Destination { pipe, file, terminal, null_device };
enum class SetBefore { nothing, unbuffered, by_line, by_line_100, size_100 };

struct FactsCase {
    std::string name;
    Destination destination;
    SetBefore set;
    bool terminal;
    bool pipe;
    // What the C library shows was set, where it shows it.
    bool set_by_line;
    std::size_t set_size;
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

#ifdef ARCINSPECT_PORTABLE_BUFFERING
// Without <stdio_ext.h> nothing set from outside can be seen.
constexpr bool sees_settings = false;
#else
constexpr bool sees_settings = true;
#endif

class StdoutFactsOf : public testing::TestWithParam<FactsCase> {};

// The facts of real descriptors, as the descriptor and a C library stream
// fresh from start-up (or set as stdbuf sets it) show them.
TEST_P(StdoutFactsOf, ADestination)
{
    const FactsCase& c = GetParam();
    int other_end = -1;
    const int destination = open_destination(c.destination, &other_end);
    ASSERT_GE(destination, 0);
    struct stat status {};
    ASSERT_EQ(fstat(destination, &status), 0);

    StdoutFacts facts{};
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
        case SetBefore::by_line_100: setvbuf(stdout, buffer, _IOLBF, sizeof buffer); break;
        case SetBefore::size_100: setvbuf(stdout, buffer, _IOFBF, sizeof buffer); break;
        }
        facts = platform_stdout_facts();
        stdout = saved;
        std::fclose(fresh);
    }
    close(destination);
    if (other_end >= 0) close(other_end);

    EXPECT_EQ(facts.terminal, c.terminal);
    EXPECT_EQ(facts.pipe, c.pipe);
    EXPECT_EQ(facts.block_size, static_cast<std::size_t>(status.st_blksize));
    EXPECT_EQ(facts.set_by_line, sees_settings && c.set_by_line);
    EXPECT_EQ(facts.set_size, sees_settings ? c.set_size : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Platform, StdoutFactsOf,
    testing::Values(FactsCase{"Pipe", Destination::pipe, SetBefore::nothing, false, true, false, 0},
                    FactsCase{"File", Destination::file, SetBefore::nothing, false, false, false, 0},
                    FactsCase{"Terminal", Destination::terminal, SetBefore::nothing, true, false, false, 0},
                    FactsCase{"NullDevice", Destination::null_device, SetBefore::nothing, false, false, false, 0},
                    // glibc keeps an unbuffered stream in a buffer of 1 byte.
                    FactsCase{"SetUnbuffered", Destination::pipe, SetBefore::unbuffered, false, true, false, 1},
                    FactsCase{"SetByLine", Destination::pipe, SetBefore::by_line, false, true, true, 0},
                    FactsCase{"SetByLineWithASize", Destination::pipe, SetBefore::by_line_100, false, true, true,
                              100},
                    FactsCase{"SetSizeOnATerminal", Destination::terminal, SetBefore::size_100, true, false,
                              false, 100}),
    arctest::case_name<FactsCase>);

TEST(Limits, AreThisSystemsOwn)
{
    const PlatformLimits limits = platform_limits();
    EXPECT_EQ(limits.pipe_buf, static_cast<std::size_t>(PIPE_BUF));
    EXPECT_EQ(limits.library_buffer, static_cast<std::size_t>(BUFSIZ));
    EXPECT_FALSE(limits.terminal_unbuffered);
    EXPECT_FALSE(limits.doubled_line_ends);
    EXPECT_TRUE(limits.can_wait_for_room);
}

// ---- no archive on a standard descriptor -------------------------------------------

struct DescriptorCase {
    std::string name;
    int fd;
};

const auto standard_descriptors = testing::Values(DescriptorCase{"Input", 0}, DescriptorCase{"Output", 1},
                                                  DescriptorCase{"Error", 2});

class OpenRead : public testing::TestWithParam<DescriptorCase> {};

// With one standard descriptor closed and nothing in its place, a file the
// system opens there is moved above the three.
TEST_P(OpenRead, MovesAFileOffAClosedStandardDescriptor)
{
    int fd = -1;
    bool still_closed = false;
    {
        const MovedDescriptor closed(GetParam().fd, -1);
        fd = platform_open_read("/proc/self/exe");
        still_closed = fcntl(GetParam().fd, F_GETFD) == -1;
        if (fd >= 0) close(fd);
    }
    EXPECT_GT(fd, 2);
    EXPECT_TRUE(still_closed) << "the file stayed on the standard descriptor as well";
}

INSTANTIATE_TEST_SUITE_P(Platform, OpenRead, standard_descriptors, arctest::case_name<DescriptorCase>);

class ReserveStandardDescriptor : public testing::TestWithParam<DescriptorCase> {};

// A closed standard descriptor gets the null device, for reading on input
// and for writing on the two outputs.
TEST_P(ReserveStandardDescriptor, WithTheNullDeviceOpenedTheWayItIsUsed)
{
    const int fd = GetParam().fd;
    struct stat null_device {};
    ASSERT_EQ(stat("/dev/null", &null_device), 0);
    int access_mode = -1;
    struct stat reserved {};
    int status_result = -1;
    {
        const MovedDescriptor closed(fd, -1);
        platform_reserve_standard_descriptors();
        access_mode = fcntl(fd, F_GETFL) & O_ACCMODE;
        status_result = fstat(fd, &reserved);
    }
    ASSERT_EQ(status_result, 0) << "nothing was opened on descriptor " << fd;
    EXPECT_EQ(reserved.st_rdev, null_device.st_rdev);
    EXPECT_EQ(access_mode, fd == 0 ? O_RDONLY : O_WRONLY);
}

INSTANTIATE_TEST_SUITE_P(Platform, ReserveStandardDescriptor, standard_descriptors,
                         arctest::case_name<DescriptorCase>);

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
