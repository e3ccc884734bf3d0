#include "platform/platform.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

// The C runtime's descriptors. Files are opened in binary mode, so that
// their bytes arrive exactly as stored: no CR LF becomes LF, and Ctrl-Z
// does not end the file. Standard output and standard error stay in text
// mode, so that every "\n" the tool writes ends a line with CR LF.

namespace arcinspect {

// Windows has no SIGPIPE: a write to a pipe whose reader has gone simply
// fails.
void platform_ignore_broken_pipe() {}

int platform_open_read(const char* path)
{
    int fd = -1;
    // _SH_DENYNO: other programs may go on reading and writing the file.
    if (_sopen_s(&fd, path, _O_RDONLY | _O_BINARY, _SH_DENYNO, 0) != 0) return -1;
    return fd;
}

std::ptrdiff_t platform_read(int fd, void* buffer, std::size_t count)
{
    return _read(fd, buffer, static_cast<unsigned int>(count));
}

int platform_file_size(int fd, std::uint64_t* size)
{
    struct _stat64 status;
    if (_fstat64(fd, &status) != 0) return -1;
    *size = static_cast<std::uint64_t>(status.st_size);
    return 0;
}

void platform_close(int fd)
{
    _close(fd);
}

}  // namespace arcinspect
