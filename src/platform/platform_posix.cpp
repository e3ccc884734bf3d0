#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

// Sizes and offsets are 64-bit in every build (_FILE_OFFSET_BITS=64 is set by
// the build), so that a 32-bit build sees the real size of a file over 4 GiB.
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

int platform_open_read(const char* path)
{
    return ::open(path, O_RDONLY);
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

OutputBuffering platform_stdout_buffering()
{
    // A buffer set with setvbuf before main shows in the stream: size 1 is
    // how the C library keeps an unbuffered stream.
    const std::size_t set_size = __fbufsize(stdout);
    const bool by_line = __flbf(stdout) != 0;
    if (set_size == 1 && !by_line) return {Buffering::none, 0};

    // Otherwise the C library's own choice when it first writes: BUFSIZ, or
    // the descriptor's preferred block size where that is smaller, and by
    // line on a terminal.
    std::size_t size = BUFSIZ;
    bool terminal = false;
    struct stat status;
    if (::fstat(platform_stdout_fd, &status) == 0) {
        terminal = S_ISCHR(status.st_mode) && ::isatty(platform_stdout_fd);
        if (status.st_blksize > 0 && status.st_blksize < BUFSIZ) {
            size = static_cast<std::size_t>(status.st_blksize);
        }
    }
    if (set_size > 1) size = set_size;
    return {by_line || terminal ? Buffering::line : Buffering::full, size};
}

std::ptrdiff_t platform_write(int fd, const OutputPiece* pieces, int count)
{
    if (count == 1) return ::write(fd, pieces[0].data, pieces[0].size);
    iovec vector[platform_max_write_pieces];
    for (int i = 0; i < count; ++i) vector[i] = {const_cast<char*>(pieces[i].data), pieces[i].size};
    return ::writev(fd, vector, count);
}

int platform_wait_writable(int fd)
{
    pollfd ready = {fd, POLLOUT, 0};
    return ::poll(&ready, 1, -1) < 0 ? -1 : 0;
}

}  // namespace arcinspect
