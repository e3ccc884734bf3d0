// The archive header block: its layout, and the values decoded from it.
//
// The first 1024 bytes of an archive file are its header block. Integers in
// it are 32-bit two's-complement values stored least significant byte first;
// text fields are fixed-width runs of bytes with no terminator, whose value
// ends at the field's width or before its first zero byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace arcinspect {

inline constexpr std::size_t arc_block_size = 1024;

using ArcBlock = std::span<const unsigned char, arc_block_size>;

// A field of the header block: where it starts and how many bytes it spans.
struct ArcField {
    std::size_t offset;
    std::size_t width;
};

// The layout of the header block. Every offset and width the tool uses comes
// from here; bytes not named here are never looked at as fields.
namespace arc_layout {
//                                           offset width
inline constexpr ArcField blocksize     {      4,    4 };  // int32, size of one block
inline constexpr ArcField last_block    {      8,    4 };  // int32, number of blocks less one
inline constexpr ArcField magic         {     12,    4 };  // uint32, must be arc_magic
inline constexpr ArcField dbname        {    540,    8 };  // text, database name
inline constexpr ArcField thread_marker {    604,    6 };  // text, "Thread" starts a description
inline constexpr ArcField thread_num    {    611,    4 };  // text, thread number
inline constexpr ArcField seq_num       {    622,   10 };  // text, sequence number
inline constexpr ArcField scn_start     {    638,   14 };  // hex text, start of the range
inline constexpr ArcField scn_stop      {    653,   14 };  // hex text, stop of the range
}  // namespace arc_layout

// 0x6A6B6C6D, stored on disk as the bytes 6D 6C 6B 6A ("mlkj").
inline constexpr std::uint32_t arc_magic = 0x6A6B6C6Du;

// The bytes at arc_layout::thread_marker that mark a thread-described header.
inline constexpr std::string_view arc_thread_marker = "Thread";

// The exact scn_stop text of a range that has no end.
inline constexpr std::string_view arc_open_ended_stop = "0xffffffffffff";

constexpr bool arc_field_fits(ArcField field)
{
    return field.width > 0 && field.offset + field.width <= arc_block_size;
}

static_assert(arc_field_fits(arc_layout::blocksize) && arc_layout::blocksize.width == 4);
static_assert(arc_field_fits(arc_layout::last_block) && arc_layout::last_block.width == 4);
static_assert(arc_field_fits(arc_layout::magic) && arc_layout::magic.width == 4);
static_assert(arc_field_fits(arc_layout::dbname) && arc_field_fits(arc_layout::thread_num) &&
              arc_field_fits(arc_layout::seq_num) && arc_field_fits(arc_layout::scn_start) &&
              arc_field_fits(arc_layout::scn_stop));
static_assert(arc_thread_marker.size() == arc_layout::thread_marker.width);
static_assert(arc_open_ended_stop.size() == arc_layout::scn_stop.width);

// The decoded view of one header block. It refers to the caller's block,
// which must outlive it: the range conversions read the block itself, and
// may run past the end of their fields up to the end of the block.
struct ArcHeader {
    ArcBlock block;
    std::int32_t blocksize;
    std::int32_t last_block;
    std::uint32_t magic;
    bool has_thread_marker;
    ArcField dbname;
    ArcField thread_num;
    ArcField seq_num;
    ArcField scn_start;
    ArcField scn_stop;
};

// The hexadecimal range of a thread-described header.
struct ArcRange {
    std::int32_t start;
    std::int32_t stop;
    bool open_ended;             // scn_stop is exactly arc_open_ended_stop
    std::int32_t request_count;  // stop - start, wrapped; meaningless when open_ended
};

// Decodes the integers and the thread marker and locates the text fields.
// Never fails, converts no text and leaves errno alone.
ArcHeader decode_arc_header(ArcBlock block);

// Converts scn_start, then scn_stop. Either conversion may set errno to
// ERANGE (see parse_hex_field).
ArcRange decode_arc_range(const ArcHeader& header);

// Converts the hexadecimal text at `offset` as strtol does in base 16, with a
// 32-bit result: white space, one optional sign, an optional "0x" or "0X",
// then digits for as long as they follow. The block's end ends the number.
// A magnitude beyond the 32-bit range saturates to INT32_MAX or INT32_MIN and
// sets errno to ERANGE; otherwise errno is left alone.
std::int32_t parse_hex_field(ArcBlock block, std::size_t offset);

// The hexadecimal text at `offset` read as parse_hex_field reads it, but
// with a 64-bit result: `beyond` where the magnitude passes the 64-bit
// range, the value then INT64_MAX or INT64_MIN. Never touches errno.
struct ArcHex64 {
    std::int64_t value;
    bool beyond;
};

ArcHex64 parse_hex_field_64(ArcBlock block, std::size_t offset);

// The number of blocks, last_block + 1, wrapping modulo 2^32.
std::int32_t arc_nbblock(const ArcHeader& header);

// The size the header implies, nbblock * blocksize, wrapping modulo 2^32.
std::int32_t arc_size(const ArcHeader& header);

// A text field's value: its bytes up to its width or its first zero byte.
std::string_view arc_text(const ArcHeader& header, ArcField field);

}  // namespace arcinspect
