// The tool's two output streams, standard output and standard error.
//
// glibc's stdio stream sends its buffer wherever the buffer happens to
// fill, so a line that shares its destination with other writers (`>log
// 2>&1`, `xargs -P`) is cut and spliced, and it counts an EAGAIN from a
// non-blocking destination as a failure. These streams end their writes at
// line ends, wait out a full destination, never change errno, and stop
// cleanly at the first real failure.
//
// A text is what one output_put hands over: its pieces, taken as one run of
// bytes. The tool hands over each report line, bad-magic message and error
// report as one text; a line whose status query fails is two, its head and
// then its line end.
//
// Where write requests end:
//
// - Unbuffered (standard error; stdbuf -o0): each text is one write request.
// - Fully buffered (pipes and files; stdbuf -oSIZE): a text that fits in the
//   room left is kept, and a buffer that is exactly full waits for more. A
//   text that does not fit sends the buffer through its last line end, in
//   a request of its own, and the unfinished line after it moves to the
//   front; the text's lines that then end within the room join it. A line
//   that still does not fit is longer than the buffer: it goes out in one
//   write request, joined only with its own unfinished head. So a line is
//   written apart from the buffer only when it is longer than the buffer,
//   and a line handed over whole is never split between write requests.
// - By line (a terminal; stdbuf -oL): as fully buffered, and after each
//   text everything through its last line end goes out.
// - How large the buffer is, and which mode a descriptor gets: buffering.h.
//
// How each write request is made:
//
// - A write that the system takes only in part goes on with the rest, in
//   further requests; one that is interrupted is made again.
// - One that would block waits until the descriptor is writable, with no
//   time limit. Where the wait fails, or where the write had already been
//   refused right after a wait that said the descriptor was writable, the
//   stream pauses, 1 ms at first, twice as long each time up to 128 ms, and
//   1 ms again after any progress, and writes again. Nothing is lost to a
//   slow or non-blocking reader, nothing is sent twice, nothing spins, and
//   the descriptor's flags are never changed.
// - Any other failure, and a write that takes nothing, ends that stream for
//   the rest of the run: its buffer is dropped and nothing more is sent, so
//   what arrived is always a prefix of the whole output. The failure is not
//   reported and the run goes on.
// - Writing never changes errno, which a later error report may have to show.
//
// Where Windows differs:
//
// - A console (and the NUL device) is unbuffered, not by line, and a pipe's
//   buffer is 2048 bytes, half what a pipe takes whole, as line ends double.
// - Each "\n" goes out as CR LF, which the write request makes itself; one
//   that stops between the two is finished with the LF alone.
// - There is no waiting for room: a write that would block pauses as above
//   and is made again, at least every 128 ms.
#pragma once

#include <cstddef>
#include <string_view>

#include "output/buffering.h"
#include "platform/platform.h"

namespace arcinspect {

struct OutputStream {
    int fd;
    Buffering buffering;
    char* buffer;          // `capacity` bytes, or none when unbuffered
    std::size_t capacity;
    std::size_t length;    // bytes waiting in the buffer
    bool failed;           // the stream has ended: nothing more goes to `fd`
    int error;             // the error that ended it; 0 for a write that took nothing
};

struct Streams {
    OutputStream out;
    OutputStream err;
};

// A stream on `fd` with the given buffering; one that cannot have its
// buffer is unbuffered.
OutputStream output_open(int fd, OutputBuffering buffering);

// Standard output buffered as stdout_buffering() chooses from what the
// platform shows of it, and standard error unbuffered. Finding out may
// leave errno set (a descriptor that is no terminal): open them after the
// standard descriptors are reserved and before the run's error number
// starts.
Streams output_open_standard();

// Sends what is buffered and lets the buffer go.
void output_close(OutputStream& stream);

// The most pieces one text may have: a write request also takes the
// buffered head of the text's first line.
inline constexpr std::size_t output_max_text_pieces = platform_max_write_pieces - 1;

namespace output_detail {
// Only output_put calls this, with a count that its static_assert checked.
void put(OutputStream& stream, const OutputPiece* pieces, std::size_t count);
}

// Hands the pieces to the stream as one text (see above).
template <std::size_t count>
void output_put(OutputStream& stream, const OutputPiece (&pieces)[count])
{
    static_assert(count >= 1 && count <= output_max_text_pieces,
                  "a write request takes a text's pieces and a buffered head");
    output_detail::put(stream, pieces, count);
}

inline void output_put(OutputStream& stream, std::string_view text)
{
    const OutputPiece piece[] = {{text.data(), text.size()}};
    output_put(stream, piece);
}

}  // namespace arcinspect
