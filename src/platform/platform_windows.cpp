#include "platform/platform.h"

#include <algorithm>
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

// The C runtime writes each call at once to a console and buffers 4096
// bytes for anything else. On a pipe the buffer is half that, so that a
// block stays within the 4096 bytes that a pipe takes whole even when its
// line ends double.
OutputBuffering platform_stdout_buffering()
{
    if (_isatty(platform_stdout_fd)) return {Buffering::none, 0};
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(platform_stdout_fd));
    if (GetFileType(handle) == FILE_TYPE_PIPE) return {Buffering::full, 2048};
    return {Buffering::full, 4096};
}

namespace {

// The bytes of one write request with each "\n" made CR LF, as many as fit
// in `room` bytes at `out`; gives the number written there.
std::size_t join_with_crlf(const OutputPiece* pieces, std::size_t count, char* out, std::size_t room)
{
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = 0; j < pieces[i].size; ++j) {
            const char c = pieces[i].data[j];
            if (at + (c == '\n' ? 2 : 1) > room) return at;
            if (c == '\n') out[at++] = '\r';
            out[at++] = c;
        }
    }
    return at;
}

// How many bytes of the pieces the first `written` bytes of their CR LF
// form stand for. A short write that ends between a CR and its LF counts
// that line end as not taken, so its CR goes out again with it; the C
// runtime's descriptors block, so a short write is not expected.
std::size_t taken_by(const OutputPiece* pieces, std::size_t count, std::size_t written)
{
    std::size_t at = 0;
    std::size_t taken = 0;
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = 0; j < pieces[i].size; ++j) {
            at += pieces[i].data[j] == '\n' ? 2 : 1;
            if (at > written) return taken;
            ++taken;
        }
    }
    return taken;
}

}  // namespace

// The pieces go out joined, with CR LF line ends, in one _write. Without
// the memory for that, as much as a small buffer holds goes out, as a short
// write.
std::ptrdiff_t platform_write(int fd, const OutputPiece* pieces, std::size_t count)
{
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i) {
        length += pieces[i].size + static_cast<std::size_t>(
                      std::count(pieces[i].data, pieces[i].data + pieces[i].size, '\n'));
    }
    char spare[256];
    char* joined = static_cast<char*>(std::malloc(length));
    char* out = joined ? joined : spare;
    const std::size_t ready = join_with_crlf(pieces, count, out, joined ? length : sizeof spare);
    const int written = _write(fd, out, static_cast<unsigned int>(ready));
    std::free(joined);
    if (written < 0) return -1;
    return static_cast<std::ptrdiff_t>(taken_by(pieces, count, static_cast<std::size_t>(written)));
}

// The C runtime's descriptors block, so no write is expected to fail with
// EAGAIN; if one does, there is no way to wait for room, and the stream ends
// rather than retrying at once.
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
