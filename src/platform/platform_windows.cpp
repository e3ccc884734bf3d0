#include "platform/platform.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

// The C runtime's descriptors. Files are opened in binary mode, so that
// their bytes arrive exactly as stored: no CR LF becomes LF, and Ctrl-Z
// does not end the file. Standard output and standard error stay in text
// mode, so that every "\n" the tool writes ends a line with CR LF.

namespace arcinspect {

// Windows has neither SIGPIPE nor SIGXFSZ: such a write simply fails.
void platform_ignore_write_signals() {}

void platform_reserve_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) != -1) continue;
        const int null_fd = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY | _O_TEXT);
        if (null_fd >= 0 && null_fd != fd) {
            _dup2(null_fd, fd);
            _close(null_fd);
        }
    }
}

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

// The C runtime writes each call at once to a console and buffers 4096
// bytes for anything else.
OutputBuffering platform_stdout_buffering()
{
    if (_isatty(platform_stdout_fd)) return {Buffering::none, 0};
    return {Buffering::full, 4096};
}

std::ptrdiff_t platform_write(int fd, const OutputPiece* pieces, int count)
{
    if (count == 1) return _write(fd, pieces[0].data, static_cast<unsigned int>(pieces[0].size));
    // No gathering write here: the pieces are joined, so that they still go
    // out in one request. Without the memory, the first piece goes alone,
    // as a short write.
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) total += pieces[i].size;
    char* joined = static_cast<char*>(std::malloc(total));
    if (!joined) return _write(fd, pieces[0].data, static_cast<unsigned int>(pieces[0].size));
    std::size_t at = 0;
    for (int i = 0; i < count; ++i) {
        std::memcpy(joined + at, pieces[i].data, pieces[i].size);
        at += pieces[i].size;
    }
    const int written = _write(fd, joined, static_cast<unsigned int>(total));
    std::free(joined);
    return written;
}

// The C runtime's descriptors block; nothing to wait for.
int platform_wait_writable(int) { return 0; }

}  // namespace arcinspect
