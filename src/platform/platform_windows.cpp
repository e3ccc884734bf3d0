#include "platform/platform.h"
#include "platform/line_ends.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>  // Sleep

// The C runtime's descriptors. Files are opened in binary mode, so that
// their bytes arrive exactly as stored: no CR LF becomes LF, and Ctrl-Z
// does not end the file. Standard output and standard error are put in
// binary mode too, and platform_write makes every "\n" a CR LF itself: in
// text mode the C runtime would send one request in pieces of its own, and
// another writer's output could land between them.

namespace arcinspect {

// Windows has neither SIGPIPE nor SIGXFSZ: such a write simply fails.
void platform_ignore_write_signals() {}

void platform_reserve_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) != -1) continue;
        const int null_fd = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (null_fd >= 0 && null_fd != fd) {
            _dup2(null_fd, fd);
            _close(null_fd);
        }
    }
    _setmode(platform_stdout_fd, _O_BINARY);
    _setmode(platform_stderr_fd, _O_BINARY);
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

StdoutFacts platform_stdout_facts()
{
    StdoutFacts facts{};
    facts.terminal = _isatty(platform_stdout_fd) != 0;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(platform_stdout_fd));
    facts.pipe = GetFileType(handle) == FILE_TYPE_PIPE;
    return facts;
}

// The C runtime writes a console at once and buffers 4096 bytes for
// anything else; a pipe takes 4096 bytes whole. It has no way to wait for
// room: its descriptors block.
PlatformLimits platform_limits()
{
    return {.pipe_buf = 4096,
            .library_buffer = 4096,
            .terminal_unbuffered = true,
            .doubled_line_ends = true,
            .can_wait_for_room = false};
}

// The pieces go out joined, with CR LF line ends, in one _write. Without
// the memory for that, as much as a small buffer holds goes out, as a short
// write. A write that stops between a CR and its LF is finished here with
// the LF alone, so that the CR is never sent again.
std::ptrdiff_t platform_write(int fd, const OutputPiece* pieces, std::size_t count)
{
    const std::size_t length = crlf_length(pieces, count);
    char spare[256];
    char* joined = static_cast<char*>(std::malloc(length));
    char* out = joined ? joined : spare;
    const std::size_t ready = crlf_join(pieces, count, out, joined ? length : sizeof spare);
    const int written = _write(fd, out, static_cast<unsigned int>(ready));
    std::free(joined);
    if (written < 0) return -1;
    CrlfTaken done = crlf_taken(pieces, count, static_cast<std::size_t>(written));
    if (done.cut_after_cr && _write(fd, "\n", 1) == 1) ++done.taken;
    return static_cast<std::ptrdiff_t>(done.taken);
}

int platform_wait_writable(int)
{
    errno = ENOSYS;
    return -1;
}

void platform_pause(unsigned milliseconds)
{
    Sleep(milliseconds);
}

}  // namespace arcinspect
