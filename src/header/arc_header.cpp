#include "header/arc_header.h"

#include <array>
#include <cerrno>
#include <cstring>

namespace arcinspect {
namespace {

std::uint32_t read_u32_le(ArcBlock block, ArcField field)
{
    const unsigned char* bytes = block.data() + field.offset;
    return static_cast<std::uint32_t>(bytes[0]) |
           static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 |
           static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Two's-complement reinterpretation; well defined since C++20.
std::int32_t to_int32(std::uint32_t value)
{
    return static_cast<std::int32_t>(value);
}

bool field_equals(ArcBlock block, ArcField field, std::string_view text)
{
    return std::memcmp(block.data() + field.offset, text.data(), field.width) == 0;
}

bool is_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The value of every byte as a hexadecimal digit, or -1: one lookup per
// byte of a range field.
constexpr std::array<signed char, 256> hex_digit_values = [] {
    std::array<signed char, 256> values{};
    for (int c = 0; c < 256; ++c) {
        values[static_cast<std::size_t>(c)] = static_cast<signed char>(
            c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1);
    }
    return values;
}();

int hex_digit_value(unsigned char c)
{
    return hex_digit_values[c];
}

}  // namespace

ArcHeader decode_arc_header(ArcBlock block)
{
    return ArcHeader{
        .block = block,
        .blocksize = to_int32(read_u32_le(block, arc_layout::blocksize)),
        .last_block = to_int32(read_u32_le(block, arc_layout::last_block)),
        .magic = read_u32_le(block, arc_layout::magic),
        .has_thread_marker = field_equals(block, arc_layout::thread_marker, arc_thread_marker),
        .dbname = arc_layout::dbname,
        .thread_num = arc_layout::thread_num,
        .seq_num = arc_layout::seq_num,
        .scn_start = arc_layout::scn_start,
        .scn_stop = arc_layout::scn_stop,
    };
}

namespace {

// The hexadecimal text at `offset`, read as strtol reads it: its sign, and
// its magnitude up to `max_positive` without a minus sign or
// `max_negative` with one, or `beyond` them.
struct HexText {
    bool negative;
    bool beyond;
    std::uint64_t magnitude;
};

HexText scan_hex(ArcBlock block, std::size_t offset, std::uint64_t max_positive, std::uint64_t max_negative)
{
    const std::size_t end = block.size();
    std::size_t at = offset;
    while (at < end && is_space(block[at])) ++at;

    bool negative = false;
    if (at < end && (block[at] == '+' || block[at] == '-')) {
        negative = block[at] == '-';
        ++at;
    }
    // "0x" counts as a prefix only when a digit follows; otherwise the "0"
    // is the number, as strtol has it. Either way the value is the same.
    if (at + 2 < end && block[at] == '0' && (block[at + 1] == 'x' || block[at + 1] == 'X') &&
        hex_digit_value(block[at + 2]) >= 0) {
        at += 2;
    }

    // The magnitude stops growing once another digit would take it past
    // the limit, so it cannot overflow however many digits follow.
    const std::uint64_t limit = negative ? max_negative : max_positive;
    std::uint64_t magnitude = 0;
    bool beyond = false;
    for (; at < end; ++at) {
        const int digit = hex_digit_value(block[at]);
        if (digit < 0) break;
        if (magnitude <= limit / 16) {
            magnitude = magnitude * 16 + static_cast<std::uint64_t>(digit);
        } else {
            beyond = true;
        }
    }
    return {negative, beyond || magnitude > limit, magnitude};
}

}  // namespace

std::int32_t parse_hex_field(ArcBlock block, std::size_t offset)
{
    // Largest magnitudes that fit: 2^31 - 1 without a minus sign, 2^31 with.
    const HexText text = scan_hex(block, offset, 0x7FFFFFFFu, 0x80000000u);
    if (text.beyond) {
        errno = ERANGE;
        return text.negative ? INT32_MIN : INT32_MAX;
    }
    const auto value = static_cast<std::uint32_t>(text.magnitude);
    return to_int32(text.negative ? 0u - value : value);
}

ArcHex64 parse_hex_field_64(ArcBlock block, std::size_t offset)
{
    const HexText text = scan_hex(block, offset, INT64_MAX, std::uint64_t{1} << 63);
    if (text.beyond) return {text.negative ? INT64_MIN : INT64_MAX, true};
    const std::uint64_t value = text.negative ? 0u - text.magnitude : text.magnitude;
    return {static_cast<std::int64_t>(value), false};
}

ArcRange decode_arc_range(const ArcHeader& header)
{
    ArcRange range{};
    range.start = parse_hex_field(header.block, header.scn_start.offset);
    range.stop = parse_hex_field(header.block, header.scn_stop.offset);
    range.open_ended = field_equals(header.block, header.scn_stop, arc_open_ended_stop);
    range.request_count = to_int32(static_cast<std::uint32_t>(range.stop) -
                                   static_cast<std::uint32_t>(range.start));
    return range;
}

std::int32_t arc_nbblock(const ArcHeader& header)
{
    return to_int32(static_cast<std::uint32_t>(header.last_block) + 1u);
}

std::int32_t arc_size(const ArcHeader& header)
{
    return to_int32(static_cast<std::uint32_t>(arc_nbblock(header)) *
                    static_cast<std::uint32_t>(header.blocksize));
}

std::string_view arc_text(const ArcHeader& header, ArcField field)
{
    const auto* start = reinterpret_cast<const char*>(header.block.data() + field.offset);
    const void* zero = std::memchr(start, 0, field.width);
    const std::size_t length =
        zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - start) : field.width;
    return {start, length};
}

}  // namespace arcinspect
