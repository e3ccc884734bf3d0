/*
 * Writes bytes of any kind into one-line output formats by splitting them into valid UTF-8
 * sequences and stray bytes, with a rule for both in each format. utf8_sequence_length decides
 * where a sequence ends, each_utf8 walks the text with it, and the appenders for text, JSON and
 * label values hand that walk two callbacks that add to the caller's string. Base64 takes the
 * bytes as they are, without the walk, and so can carry what a JSON string has to replace.
 */
#include "check/escape.h"

#include <cstdint>

namespace arcinspect {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// The high four bits give the first digit and the low four the second: 0x7C gives 7 and 12, so
// "7c". The byte is unsigned, so both indexes stay within 0 to 15.
void append_hex_byte(std::string& out, std::string_view prefix, unsigned char byte)
{
    out += prefix;
    out += hex_digits[byte >> 4];
    out += hex_digits[byte & 15];
}

}  // namespace

// Collects the payload bits of the lead byte, then six from each byte after it: E2 82 AC gives
// 0x02, 0x82 and at last 0x20AC, length 3.
std::size_t utf8_sequence_length(std::string_view bytes)
{
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.empty()) return 0;
    const unsigned char first = at(0);
    if (first < 0x80) return 1;
    std::size_t length = 0;
    std::uint32_t lowest = 0;
    std::uint32_t code = 0;
    // C0 and C1 are left out, as they could only begin overlong forms of codes below 0x80.
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
        lowest = 0x80;
        code = first & 0x1F;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        lowest = 0x800;
        code = first & 0x0F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        lowest = 0x10000;
        code = first & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid; this test also keeps the loop
    // below within the bytes.
    if (bytes.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((at(i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (at(i) & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, below 0x800; ED A0 80 to
    // the surrogate 0xD800; F4 90 80 80 to 0x110000.
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

namespace {

// Walks the bytes as UTF-8: `sequence` gets each valid sequence, `invalid`
// each byte that begins none.
template <typename Sequence, typename Invalid>
void each_utf8(std::string_view bytes, Sequence sequence, Invalid invalid)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t length = utf8_sequence_length(bytes.substr(at));
        if (length == 0) {
            invalid(static_cast<unsigned char>(bytes[at]));
            // Moves on by one byte only, so that a valid character right after a broken sequence
            // is kept: E2 82 41 gives two invalid bytes and then "A".
            ++at;
            continue;
        }
        sequence(bytes.substr(at, length));
        at += length;
    }
}

}  // namespace

void append_escaped(std::string& out, std::string_view bytes, EscapeFor format)
{
    each_utf8(
        bytes,
        [&](std::string_view sequence) {
            const auto byte = static_cast<unsigned char>(sequence[0]);
            if (sequence.size() == 1) {
                switch (byte) {
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\t': out += "\\t"; break;
                case '\r': out += "\\r"; break;
                default:
                    if (byte < 0x20 || byte == 0x7F || (byte == '|' && format == EscapeFor::nagios)) {
                        append_hex_byte(out, "\\x", byte);
                    } else {
                        out += static_cast<char>(byte);
                    }
                }
            } else if (sequence.size() == 2 && byte == 0xC2 && static_cast<unsigned char>(sequence[1]) < 0xA0) {
                // U+0080 to U+009F: C1 controls.
                append_hex_byte(out, "\\u00", static_cast<unsigned char>(sequence[1]));
            } else {
                out += sequence;
            }
        },
        [&](unsigned char byte) { append_hex_byte(out, "\\x", byte); });
}

bool append_json_string(std::string& out, std::string_view bytes)
{
    bool valid = true;
    out += '"';
    each_utf8(
        bytes,
        [&](std::string_view sequence) {
            const auto byte = static_cast<unsigned char>(sequence[0]);
            // JSON requires escapes only for the quote, the backslash and codes below 0x20, so
            // longer sequences go out unchanged.
            if (sequence.size() > 1) {
                out += sequence;
                return;
            }
            switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (byte < 0x20) {
                    append_hex_byte(out, "\\u00", byte);
                } else {
                    out += static_cast<char>(byte);
                }
            }
        },
        [&](unsigned char) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            // The replacement loses the byte's value; the false result tells the caller to add the
            // base64 form.
            valid = false;
        });
    out += '"';
    return valid;
}

void append_label_value(std::string& out, std::string_view bytes)
{
    each_utf8(
        bytes,
        [&](std::string_view sequence) {
            if (sequence == "\\") {
                out += "\\\\";
            } else if (sequence == "\"") {
                out += "\\\"";
            } else if (sequence == "\n") {
                out += "\\n";
            } else {
                // Other control characters pass unchanged, since the label format has escapes for
                // these three only.
                out += sequence;
            }
        },
        [&](unsigned char byte) { append_hex_byte(out, "\\\\x", byte); });
}

// Three bytes become four digits of six bits: "Man" is 0x4D616E, which splits into 19, 22, 5 and
// 46, "TWFu".
void append_base64(std::string& out, std::string_view bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t at = 0;
    for (; at + 3 <= bytes.size(); at += 3) {
        const std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 16 |
                                    static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
                                    static_cast<unsigned char>(bytes[at + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(group >> shift) & 63];
    }
    const std::size_t left = bytes.size() - at;
    if (left == 0) return;
    // One or two bytes remain, and the missing ones count as zero bits: "M" gives "TQ==", "Ma"
    // gives "TWE=".
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 16;
    if (left == 2) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    out += left == 2 ? alphabet[(group >> 6) & 63] : '=';
    out += '=';
}

}  // namespace arcinspect
