// The tool's two output streams, standard output and standard error.
//
// glibc's stdio stream sends its buffer wherever the buffer happens to
// fill, so a line that shares its destination with other writers (`>log
// 2>&1`, `xargs -P`) is cut and spliced, and it counts an EAGAIN from a
// non-blocking destination as a failure. These streams end their writes at
// line ends, wait out a full destination, never change errno, and stop
// cleanly at the first real failure.
//
// Where the bytes go out (a "piece" is what one call hands over):
//
// - Unbuffered (standard error; stdbuf -o0): each call is one write request.
// - Fully buffered (pipes and files; stdbuf -oSIZE): bytes go out only when
//   a piece does not fit in the room that is left, or at close; a buffer
//   that is exactly full waits for more. The buffer is then sent through its
//   last line end, and the unfinished line after it moves to the front; the
//   piece's lines that end within the room left join it. A line that still
//   does not fit is longer than the buffer: its unfinished head and the
//   piece through that line's end go out together, in one write request. So
//   only a line longer than the buffer is ever split between write requests.
// - By line (a terminal; stdbuf -oL): as fully buffered, and after each call
//   everything through the last line end goes out.
//
// How each write request is made:
//
// - A write that the system takes only in part goes on with the rest; one
//   that is interrupted is made again; one that would block waits until the
//   descriptor is writable, with no time limit. A wait that fails for a
//   reason of its own (EINTR, EAGAIN, ENOMEM) pauses, from 1 ms and
//   doubling up to 128 ms, and the write is made again. Nothing is lost to
//   a slow or non-blocking reader, nothing is sent twice, and the
//   descriptor's flags are never changed.
// - Any other failure, and a write that takes nothing, ends that stream for
//   the rest of the run: its buffer is dropped and nothing more is sent, so
//   what arrived is always a prefix of the whole output. The failure is not
//   reported and the run goes on.
// - Writing never changes errno, which a later error report may have to show.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/platform.h"

namespace arcinspect {

struct OutputStream {
    int fd;
    Buffering buffering;
    char* buffer;          // `capacity` bytes, or none when unbuffered
    std::size_t capacity;
    std::size_t length;    // bytes waiting in the buffer
    bool failed;           // the stream has ended: nothing more goes to `fd`
};

struct Streams {
    OutputStream out;
    OutputStream err;
};

// A stream on `fd` with the given buffering; one that cannot have its
// buffer is unbuffered.
OutputStream output_open(int fd, OutputBuffering buffering);

// Standard output buffered as platform_stdout_buffering() says, and standard
// error unbuffered. Finding out how may leave errno set (a descriptor that
// is no terminal): open them before the run's error number starts.
Streams output_open_standard();

// Sends what is buffered and lets the buffer go.
void output_close(OutputStream& stream);

namespace output_detail {
// Only output_put calls this, with a count that its static_assert checked.
void put(OutputStream& stream, const OutputPiece* pieces, std::size_t count);
}

// Hands the pieces to the stream, in order, as one piece of output: an
// unbuffered stream sends them in one write request, which is why there may
// be no more of them than one request takes.
template <std::size_t count>
void output_put(OutputStream& stream, const OutputPiece (&pieces)[count])
{
    static_assert(count >= 1 && count <= platform_max_write_pieces,
                  "one write request takes at most platform_max_write_pieces pieces");
    output_detail::put(stream, pieces, count);
}

inline void output_put(OutputStream& stream, std::string_view text)
{
    const OutputPiece piece[] = {{text.data(), text.size()}};
    output_put(stream, piece);
}

}  // namespace arcinspect
