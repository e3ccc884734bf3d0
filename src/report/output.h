// The tool's two output streams, standard output and standard error, and
// every rule of how their bytes reach the descriptors:
//
// - Standard output is buffered as the C library would buffer it (by line
//   on a terminal, in blocks on pipes and files, or as stdbuf set it from
//   outside); standard error is not buffered at all.
// - A write that the system takes only in part goes on with the rest; one
//   that is interrupted is made again; one that would block waits until
//   the descriptor is writable. Nothing is lost to a slow or non-blocking
//   reader, and the descriptor's flags are never changed.
// - Any other failure ends that stream for the rest of the run: nothing more
//   is sent to it, so what arrived is always a prefix of the whole output.
//   The failure is not reported and the run goes on.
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
    bool failed;           // a write failed: nothing more goes to `fd`
};

struct Streams {
    OutputStream out;
    OutputStream err;
};

// A stream on `fd` with the given buffering; one that cannot have its
// buffer is unbuffered.
OutputStream output_open(int fd, OutputBuffering buffering);

// Standard output buffered as the C library would buffer it, and standard
// error unbuffered. Finding out how may leave errno set (a descriptor that
// is no terminal): open them before the run's error number starts.
Streams output_open_standard();

// Sends what is buffered and lets the buffer go.
void output_close(OutputStream& stream);

// Hands the pieces to the stream, in order. An unbuffered stream sends them
// in one write request.
void output_put(OutputStream& stream, const OutputPiece* pieces, int count);

inline void output_put(OutputStream& stream, std::string_view text)
{
    const OutputPiece piece{text.data(), text.size()};
    output_put(stream, &piece, 1);
}

}  // namespace arcinspect
