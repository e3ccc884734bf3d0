#include "platform/platform.h"
#include "platform/posix_descriptors.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

// glibc and musl show a stream's buffer settings through <stdio_ext.h>; a C
// library without it (or a build with ARCINSPECT_PORTABLE_BUFFERING) only
// has the descriptor to go by, and cannot see what stdbuf set.
#if __has_include(<stdio_ext.h>) && !defined(ARCINSPECT_PORTABLE_BUFFERING)
#include <stdio_ext.h>
#define ARCINSPECT_SEES_STDIO_SETTINGS 1
#endif

// Sizes and offsets are 64-bit in every build (the build sets
// _FILE_OFFSET_BITS=64 for this file), so that a 32-bit build sees the real
// size of a file over 4 GiB.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

namespace arcinspect {

void platform_ignore_write_signals()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void platform_reserve_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one, as those below it are open.
        const int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd >= 0 && null_fd != fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
}

int posix_above_standard_descriptors(int fd)
{
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD, 3);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

int platform_open_read(const char* path)
{
    return posix_above_standard_descriptors(::open(path, O_RDONLY));
}

std::ptrdiff_t platform_read(int fd, void* buffer, std::size_t count)
{
    return ::read(fd, buffer, count);
}

int platform_file_size(int fd, std::uint64_t* size)
{
    struct stat status;
    if (::fstat(fd, &status) != 0) return -1;
    *size = static_cast<std::uint64_t>(status.st_size);
    return 0;
}

void platform_close(int fd)
{
    ::close(fd);
}

StdoutFacts platform_stdout_facts()
{
    StdoutFacts facts{};
    struct stat status;
    if (::fstat(platform_stdout_fd, &status) == 0) {
        facts.block_size = status.st_blksize > 0 ? static_cast<std::size_t>(status.st_blksize) : 0;
        facts.pipe = S_ISFIFO(status.st_mode);
        // Only a character device can be a terminal: no ioctl for the rest.
        facts.terminal = S_ISCHR(status.st_mode) && ::isatty(platform_stdout_fd);
    }
#ifdef ARCINSPECT_SEES_STDIO_SETTINGS
    // A setvbuf before main (stdbuf's) shows in the stream; a size of 0 is
    // one the C library has yet to choose.
    facts.set_by_line = __flbf(stdout) != 0;
    facts.set_size = __fbufsize(stdout);
#endif
    return facts;
}

PlatformLimits platform_limits()
{
    return {.pipe_buf = PIPE_BUF,
            .library_buffer = BUFSIZ,
            .terminal_unbuffered = false,
            .doubled_line_ends = false,
            .can_wait_for_room = true};
}

std::ptrdiff_t platform_write(int fd, const OutputPiece* pieces, std::size_t count)
{
    if (count == 1) return ::write(fd, pieces[0].data, pieces[0].size);
    iovec vector[platform_max_write_pieces];
    for (std::size_t i = 0; i < count; ++i) vector[i] = {const_cast<char*>(pieces[i].data), pieces[i].size};
    return ::writev(fd, vector, static_cast<int>(count));
}

int platform_wait_writable(int fd)
{
    pollfd ready = {fd, POLLOUT, 0};
    return ::poll(&ready, 1, -1) < 0 ? -1 : 0;
}

void platform_pause(unsigned milliseconds)
{
    const timespec pause = {static_cast<time_t>(milliseconds / 1000),
                            static_cast<long>(milliseconds % 1000) * 1000000L};
    ::nanosleep(&pause, nullptr);
}

}  // namespace arcinspect
