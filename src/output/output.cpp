#include "output/output.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace arcinspect {
namespace {

// A failed wait pauses this long at first, twice as long each time it fails
// again, and never longer than the last figure.
constexpr unsigned first_pause_ms = 1;
constexpr unsigned longest_pause_ms = 128;

// After a failed write nothing more goes to the stream, and what it still
// buffers is dropped.
void end_stream(OutputStream& stream)
{
    stream.failed = true;
    stream.length = 0;
}

// Whether a failed wait for room is worth another try: an interrupted or
// starved poll says nothing about the descriptor.
bool wait_may_pass(int error)
{
    return error == EINTR || error == EAGAIN || error == ENOMEM;
}

// Sends the pieces, at most platform_max_write_pieces, as one write request,
// and whatever the system did not take of them in further requests. On a
// failure that no wait can mend, the stream ends.
void send(OutputStream& stream, const OutputPiece* pieces, std::size_t count)
{
    std::size_t next = 0;  // the first piece not wholly sent
    std::size_t sent = 0;  // bytes of it that are
    unsigned pause = first_pause_ms;
    for (;;) {
        while (next < count && sent == pieces[next].size) {
            ++next;
            sent = 0;
        }
        if (next == count) return;
        OutputPiece rest[platform_max_write_pieces];
        const std::size_t left = count - next;
        for (std::size_t i = 0; i < left; ++i) rest[i] = pieces[next + i];
        rest[0].data += sent;
        rest[0].size -= sent;

        const std::ptrdiff_t written = platform_write(stream.fd, rest, left);
        if (written > 0) {
            // Skip what went out: whole pieces, then the start of the next.
            auto done = static_cast<std::size_t>(written) + sent;
            while (next < count && done >= pieces[next].size) {
                done -= pieces[next].size;
                ++next;
            }
            sent = done;
            pause = first_pause_ms;
            continue;
        }
        // Nothing taken of a request with bytes in it: no progress is to be
        // had.
        if (written == 0) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        if (platform_wait_writable(stream.fd) == 0) continue;
        if (!wait_may_pass(errno)) break;
        platform_pause(pause);
        pause = pause * 2 < longest_pause_ms ? pause * 2 : longest_pause_ms;
    }
    end_stream(stream);
}

// Sends the first `length` buffered bytes; the rest moves to the front.
void send_buffer(OutputStream& stream, std::size_t length)
{
    const OutputPiece piece[] = {{stream.buffer, length}};
    send(stream, piece, 1);
    if (stream.failed) return;
    std::memmove(stream.buffer, stream.buffer + length, stream.length - length);
    stream.length -= length;
}

// The length of `text` through its last line end; 0 when it holds none.
std::size_t through_last_line_end(std::string_view text)
{
    const std::size_t end = text.rfind('\n');
    return end == std::string_view::npos ? 0 : end + 1;
}

void put_buffered(OutputStream& stream, std::string_view text)
{
    while (!stream.failed) {
        const std::size_t room = stream.capacity - stream.length;
        if (text.size() <= room) {
            std::memcpy(stream.buffer + stream.length, text.data(), text.size());
            stream.length += text.size();
            return;
        }
        // It does not fit: the whole lines in the buffer go out first.
        const std::size_t lines = through_last_line_end({stream.buffer, stream.length});
        if (lines > 0) {
            send_buffer(stream, lines);
            continue;
        }
        // The buffer holds one unfinished line. Lines of the text that end
        // within the room join it, to go out with the next buffer.
        const std::size_t ending = through_last_line_end(text.substr(0, room));
        if (ending > 0) {
            std::memcpy(stream.buffer + stream.length, text.data(), ending);
            stream.length += ending;
            text.remove_prefix(ending);
            continue;
        }
        // The line is longer than the buffer: what is buffered of it and the
        // text through its end go out in one request.
        const std::size_t end = text.find('\n');
        const std::size_t taken = end == std::string_view::npos ? text.size() : end + 1;
        const OutputPiece line[] = {{stream.buffer, stream.length}, {text.data(), taken}};
        send(stream, line, 2);
        stream.length = 0;
        text.remove_prefix(taken);
        if (text.empty()) return;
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

namespace output_detail {

void put(OutputStream& stream, const OutputPiece* pieces, std::size_t count)
{
    if (stream.failed) return;
    const int saved = errno;
    if (stream.buffering == Buffering::none) {
        send(stream, pieces, count);
    } else {
        for (std::size_t i = 0; i < count; ++i) put_buffered(stream, {pieces[i].data, pieces[i].size});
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
