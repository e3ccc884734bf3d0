#include "platform/platform.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Sizes and offsets are 64-bit in every build (_FILE_OFFSET_BITS=64 is set by
// the build), so that a 32-bit build sees the real size of a file over 4 GiB.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

namespace arcinspect {

void platform_ignore_broken_pipe()
{
    std::signal(SIGPIPE, SIG_IGN);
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

}  // namespace arcinspect
