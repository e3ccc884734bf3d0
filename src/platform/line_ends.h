// Line ends that go out as CR LF (Windows): the bytes of a write request
// with each "\n" doubled, and how many of the request's own bytes a write of
// that form took. Pure functions, so that the Windows write can be tested
// anywhere.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace arcinspect {

// The length of the pieces with each "\n" made CR LF.
std::size_t crlf_length(const OutputPiece* pieces, std::size_t count);

// The pieces with each "\n" made CR LF, as many whole bytes of them as fit
// in `room` bytes at `out` (a CR never without its LF); gives the number
// written there.
std::size_t crlf_join(const OutputPiece* pieces, std::size_t count, char* out, std::size_t room);

// What the first `written` bytes of the CR LF form stand for: `taken`
// bytes of the pieces, and whether they stop between a CR and its LF, the
// "\n" they came from not yet taken.
struct CrlfTaken {
    std::size_t taken;
    bool cut_after_cr;
};

CrlfTaken crlf_taken(const OutputPiece* pieces, std::size_t count, std::size_t written);

}  // namespace arcinspect
