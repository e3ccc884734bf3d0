#include "output/output.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace arcinspect {
namespace {

// A pause is this long at first, twice as long each time the write is
// refused again, and never longer than the last figure.
constexpr unsigned first_pause_ms = 1;
constexpr unsigned longest_pause_ms = 128;

// After a failed write nothing more goes to the stream, and what it still
// buffers is dropped.
void end_stream(OutputStream& stream, int error)
{
    stream.failed = true;
    stream.error = error;
    stream.length = 0;
}

// Sends the pieces, at most platform_max_write_pieces, as one write request,
// and whatever the system did not take of them in further requests. A
// write that would block waits for room; one that is refused even so, or
// that cannot wait, pauses first. Only the write's own failure ends the
// stream.
void send(OutputStream& stream, const OutputPiece* pieces, std::size_t count)
{
    OutputPiece rest[platform_max_write_pieces];
    std::size_t left = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (pieces[i].size > 0) rest[left++] = pieces[i];
    }
    OutputPiece* next = rest;
    const bool can_wait = platform_limits().can_wait_for_room;
    unsigned pause = first_pause_ms;
    bool after_good_wait = false;  // this attempt follows a wait that said "writable"
    while (left > 0) {
        const std::ptrdiff_t written = platform_write(stream.fd, next, left);
        if (written > 0) {
            // Skip what went out: whole pieces, then the start of the next.
            auto done = static_cast<std::size_t>(written);
            while (left > 0 && done >= next->size) {
                done -= next->size;
                ++next;
                --left;
            }
            if (left > 0) {
                next->data += done;
                next->size -= done;
            }
            pause = first_pause_ms;
            after_good_wait = false;
            continue;
        }
        // Nothing taken of a request with bytes in it: no progress is to be
        // had.
        if (written == 0) {
            end_stream(stream, 0);
            return;
        }
        if (errno == EINTR) {
            after_good_wait = false;
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            end_stream(stream, errno);
            return;
        }
        // A destination that says it is writable and still refuses (a FUSE
        // file system can) would make a loop of wait and write: pause.
        const bool refused_after_good_wait = after_good_wait;
        const bool waited = can_wait && platform_wait_writable(stream.fd) == 0;
        if (!waited || refused_after_good_wait) {
            platform_pause(pause);
            pause = pause * 2 < longest_pause_ms ? pause * 2 : longest_pause_ms;
        }
        after_good_wait = waited;
    }
}

// Sends the first `length` buffered bytes; the rest moves to the front.
void send_buffer(OutputStream& stream, std::size_t length)
{
    const OutputPiece piece[] = {{stream.buffer, length}};
    send(stream, piece, 1);
    if (stream.failed) return;
    if (stream.length > length) std::memmove(stream.buffer, stream.buffer + length, stream.length - length);
    stream.length -= length;
}

// The length of `text` through its last line end; 0 when it holds none.
std::size_t through_last_line_end(std::string_view text)
{
    const std::size_t end = text.rfind('\n');
    return end == std::string_view::npos ? 0 : end + 1;
}

// The bytes of one text that are not yet buffered or sent: its pieces from
// `first` on, the first of them less what was taken of it.
struct Text {
    OutputPiece pieces[output_max_text_pieces];
    std::size_t first;
    std::size_t count;
    std::size_t size;  // bytes left in all
};

void drop_front(Text& text, std::size_t bytes)
{
    text.size -= bytes;
    while (bytes > 0) {
        OutputPiece& piece = text.pieces[text.first];
        if (bytes < piece.size) {
            piece.data += bytes;
            piece.size -= bytes;
            return;
        }
        bytes -= piece.size;
        ++text.first;
    }
}

// The pieces that hold the text's first `bytes`, into `out`; gives how
// many.
std::size_t front_pieces(const Text& text, std::size_t bytes, OutputPiece* out)
{
    std::size_t count = 0;
    for (std::size_t i = text.first; bytes > 0; ++i) {
        const std::size_t part = text.pieces[i].size < bytes ? text.pieces[i].size : bytes;
        out[count++] = {text.pieces[i].data, part};
        bytes -= part;
    }
    return count;
}

// Copies the text's first `bytes` to `out`, and drops them from it.
void move_front(Text& text, std::size_t bytes, char* out)
{
    OutputPiece front[output_max_text_pieces];
    const std::size_t count = front_pieces(text, bytes, front);
    for (std::size_t i = 0; i < count; ++i) {
        if (front[i].size > 0) std::memcpy(out, front[i].data, front[i].size);
        out += front[i].size;
    }
    drop_front(text, bytes);
}

// The length of the text's first `limit` bytes through their last line
// end; 0 when they hold none.
std::size_t through_last_line_end(const Text& text, std::size_t limit)
{
    std::size_t at = 0;
    std::size_t end = 0;
    for (std::size_t i = text.first; i < text.count && at < limit; ++i) {
        const std::size_t part = text.pieces[i].size < limit - at ? text.pieces[i].size : limit - at;
        const std::size_t lines = through_last_line_end({text.pieces[i].data, part});
        if (lines > 0) end = at + lines;
        at += part;
    }
    return end;
}

// The length of the text through its first line end; all of it when it
// holds none.
std::size_t through_first_line_end(const Text& text)
{
    std::size_t at = 0;
    for (std::size_t i = text.first; i < text.count; ++i) {
        const std::size_t end = std::string_view(text.pieces[i].data, text.pieces[i].size).find('\n');
        if (end != std::string_view::npos) return at + end + 1;
        at += text.pieces[i].size;
    }
    return at;
}

// A text that does not fit in the room left.
void put_long(OutputStream& stream, Text& text)
{
    while (!stream.failed) {
        const std::size_t room = stream.capacity - stream.length;
        if (text.size <= room) {
            const std::size_t size = text.size;
            move_front(text, size, stream.buffer + stream.length);
            stream.length += size;
            return;
        }
        // The whole lines in the buffer go out first.
        const std::size_t lines = through_last_line_end({stream.buffer, stream.length});
        if (lines > 0) {
            send_buffer(stream, lines);
            continue;
        }
        // The buffer holds one unfinished line, or nothing. Lines of the
        // text that end within the room join it, to go out with the next
        // buffer.
        const std::size_t ending = through_last_line_end(text, room);
        if (ending > 0) {
            move_front(text, ending, stream.buffer + stream.length);
            stream.length += ending;
            continue;
        }
        // The line is longer than the buffer: what is buffered of it and the
        // text through its end go out in one request.
        const std::size_t line = through_first_line_end(text);
        OutputPiece request[platform_max_write_pieces];
        request[0] = {stream.buffer, stream.length};
        send(stream, request, 1 + front_pieces(text, line, request + 1));
        stream.length = 0;
        drop_front(text, line);
        if (text.size == 0) return;
    }
}

void put_buffered(OutputStream& stream, const OutputPiece* pieces, std::size_t count)
{
    std::size_t size = 0;
    for (std::size_t i = 0; i < count; ++i) size += pieces[i].size;
    if (size <= stream.capacity - stream.length) {
        for (std::size_t i = 0; i < count; ++i) {
            if (pieces[i].size == 0) continue;
            std::memcpy(stream.buffer + stream.length, pieces[i].data, pieces[i].size);
            stream.length += pieces[i].size;
        }
        return;
    }
    Text text{{}, 0, count, size};
    for (std::size_t i = 0; i < count; ++i) text.pieces[i] = pieces[i];
    put_long(stream, text);
}

}  // namespace

OutputStream output_open(int fd, OutputBuffering buffering)
{
    OutputStream stream{fd, buffering.mode, nullptr, 0, 0, false, 0};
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
    return {output_open(platform_stdout_fd, stdout_buffering(platform_stdout_facts(), platform_limits())),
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

namespace output_detail {

void put(OutputStream& stream, const OutputPiece* pieces, std::size_t count)
{
    if (stream.failed) return;
    const int saved = errno;
    if (stream.buffering == Buffering::none) {
        send(stream, pieces, count);
    } else {
        put_buffered(stream, pieces, count);
        // By line: everything through the last line end goes out now.
        if (stream.buffering == Buffering::line && !stream.failed) {
            const std::size_t lines = through_last_line_end({stream.buffer, stream.length});
            if (lines > 0) send_buffer(stream, lines);
        }
    }
    errno = saved;
}

}  // namespace output_detail
}  // namespace arcinspect
