#include "report/output.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace arcinspect {
namespace {

// After a failed write nothing more goes to the stream, and what it still
// buffers is dropped.
void end_stream(OutputStream& stream)
{
    stream.failed = true;
    stream.length = 0;
}

// Sends all of the pieces (at most platform_max_write_pieces), going on
// after partial and interrupted writes and waiting out a descriptor that
// would block. On any other failure the stream is done with.
void send(OutputStream& stream, const OutputPiece* pieces, int count)
{
    OutputPiece rest[platform_max_write_pieces];
    if (count > platform_max_write_pieces) count = platform_max_write_pieces;
    for (int i = 0; i < count; ++i) rest[i] = pieces[i];
    OutputPiece* next = rest;
    while (count > 0 && !stream.failed) {
        const std::ptrdiff_t written = platform_write(stream.fd, next, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) &&
                (platform_wait_writable(stream.fd) == 0 || errno == EINTR)) {
                continue;
            }
            end_stream(stream);
            return;
        }
        // Skip what went out: whole pieces, then the start of the next.
        auto done = static_cast<std::size_t>(written);
        while (count > 0 && done >= next->size) {
            done -= next->size;
            ++next;
            --count;
        }
        if (count > 0 && written == 0) {
            // Nothing taken of a request with bytes in it: no progress is
            // to be had.
            end_stream(stream);
            return;
        }
        if (count > 0) {
            next->data += done;
            next->size -= done;
        }
    }
}

void send_buffer(OutputStream& stream, std::size_t length)
{
    const OutputPiece piece{stream.buffer, length};
    send(stream, &piece, 1);
    if (stream.failed) return;
    std::memmove(stream.buffer, stream.buffer + length, stream.length - length);
    stream.length -= length;
}

void append(OutputStream& stream, std::string_view text)
{
    while (!text.empty() && !stream.failed) {
        const std::size_t room = stream.capacity - stream.length;
        const std::size_t taken = text.size() < room ? text.size() : room;
        std::memcpy(stream.buffer + stream.length, text.data(), taken);
        stream.length += taken;
        text.remove_prefix(taken);
        if (stream.length == stream.capacity) send_buffer(stream, stream.length);
    }
}

}  // namespace

OutputStream output_open(int fd, OutputBuffering buffering)
{
    OutputStream stream{fd, buffering.mode, nullptr, 0, 0, false};
    if (buffering.mode != Buffering::none && buffering.size > 0) {
        stream.buffer = static_cast<char*>(std::malloc(buffering.size));
    }
    if (stream.buffer) {
        stream.capacity = buffering.size;
    } else {
        stream.buffering = Buffering::none;
    }
    return stream;
}

Streams output_open_standard()
{
    return {output_open(platform_stdout_fd, platform_stdout_buffering()),
            output_open(platform_stderr_fd, {Buffering::none, 0})};
}

void output_close(OutputStream& stream)
{
    const int saved = errno;
    if (stream.length > 0 && !stream.failed) send_buffer(stream, stream.length);
    std::free(stream.buffer);
    stream.buffer = nullptr;
    stream.capacity = 0;
    stream.length = 0;
    errno = saved;
}

void output_put(OutputStream& stream, const OutputPiece* pieces, int count)
{
    if (stream.failed) return;
    const int saved = errno;
    if (stream.buffering == Buffering::none) {
        send(stream, pieces, count);
        errno = saved;
        return;
    }
    for (int i = 0; i < count; ++i) append(stream, {pieces[i].data, pieces[i].size});
    // By line: everything up to the last line end goes out now. What was
    // buffered before these pieces holds no line end.
    if (stream.buffering == Buffering::line && !stream.failed) {
        for (std::size_t end = stream.length; end > 0; --end) {
            if (stream.buffer[end - 1] == '\n') {
                send_buffer(stream, end);
                break;
            }
        }
    }
    errno = saved;
}

}  // namespace arcinspect
