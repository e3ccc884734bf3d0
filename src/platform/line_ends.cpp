/*
 * Converts between a request's own bytes and their CR LF form by walking the pieces in order, with
 * "\n" counting two and any other byte one in each walk, so lengths and positions agree.
 */
#include "platform/line_ends.h"

#include <algorithm>

namespace arcinspect {

std::size_t crlf_length(const OutputPiece* pieces, std::size_t count)
{
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i) {
        length += pieces[i].size + static_cast<std::size_t>(
                      std::count(pieces[i].data, pieces[i].data + pieces[i].size, '\n'));
    }
    return length;
}

std::size_t crlf_join(const OutputPiece* pieces, std::size_t count, char* out, std::size_t room)
{
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = 0; j < pieces[i].size; ++j) {
            const char c = pieces[i].data[j];
            // Both bytes of a pair are checked at once: "ab\n" with room 3 stops at 2.
            if (at + (c == '\n' ? 2 : 1) > room) return at;
            if (c == '\n') out[at++] = '\r';
            out[at++] = c;
        }
    }
    return at;
}

CrlfTaken crlf_taken(const OutputPiece* pieces, std::size_t count, std::size_t written)
{
    std::size_t at = 0;  // bytes of the CR LF form so far
    std::size_t taken = 0;
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = 0; j < pieces[i].size; ++j) {
            if (at == written) return {taken, false};
            if (pieces[i].data[j] == '\n') {
                // For "a\nb" with 2 written, "a" brings `at` to 1 and this returns {1, true}.
                if (at + 1 == written) return {taken, true};
                at += 2;
            } else {
                at += 1;
            }
            ++taken;
        }
    }
    // Reached when `written` covers the whole form.
    return {taken, false};
}

}  // namespace arcinspect
