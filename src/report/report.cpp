#include "report/report.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "header/arc_header.h"
#include "platform/platform.h"

namespace arcinspect {
namespace {

// The texts of a report line, in the order they are written.
constexpr std::string_view plain_label = "filename: ";
constexpr std::string_view thread_label = "vellumhold/filename: ";
constexpr std::string_view blocksize_label = " ,blocksize: ";
constexpr std::string_view nbblock_label = " ,nbblock: ";
constexpr std::string_view size_label = " ,size: ";
constexpr std::string_view item_end = " ,";
constexpr std::string_view plain_middle = " ";
constexpr std::string_view dbname_label = "dbname: ";
constexpr std::string_view thread_num_label = "thread_num: ";
constexpr std::string_view seq_num_label = "seq_num: ";
constexpr std::string_view scn_start_label = "scn_start: ";
constexpr std::string_view scn_stop_label = "scn_stop: ";
constexpr std::string_view request_label = "#request: ";
constexpr std::string_view open_ended_request = "-1";
constexpr std::string_view sizes_match = "OK!\n";
constexpr std::string_view sizes_differ = "BAD\n";
constexpr std::string_view magic_label = "error p_arc->magic = ";

constexpr std::size_t longest_decimal = 11;  // "-2147483648"
constexpr std::size_t longest_hex = 8;       // "FFFFFFFF"

constexpr std::size_t text_item_length(std::string_view label, ArcField field)
{
    return label.size() + field.width + item_end.size();
}

// The longest a line can be after the name, and a bad-magic message.
constexpr std::size_t longest_rest =
    blocksize_label.size() + longest_decimal + nbblock_label.size() + longest_decimal +
    size_label.size() + longest_decimal + item_end.size() +
    text_item_length(dbname_label, arc_layout::dbname) +
    text_item_length(thread_num_label, arc_layout::thread_num) +
    text_item_length(seq_num_label, arc_layout::seq_num) +
    text_item_length(scn_start_label, arc_layout::scn_start) +
    text_item_length(scn_stop_label, arc_layout::scn_stop) + request_label.size() + longest_decimal +
    item_end.size() + sizes_differ.size();
constexpr std::size_t longest_magic_message = magic_label.size() + longest_hex + 1;

// The part of a report line after the name, or a bad-magic message,
// staged on the stack: the line then reaches the stream as one text of
// three pieces, its label, the name and this, so that it is judged whole.
// Staging is there for speed: a call into the stream for each item costs
// more than copying the item here. Everything staged has a fixed bound, so
// it always fits. Only the first `length` bytes of `text` are ever read,
// so it starts out uninitialised.
struct Staged {
    char text[256];
    std::size_t length = 0;
};

static_assert(longest_rest <= sizeof Staged::text && longest_magic_message <= sizeof Staged::text);

void append(Staged& line, std::string_view text)
{
    std::memcpy(line.text + line.length, text.data(), text.size());
    line.length += text.size();
}

// "%d" (and "%ld") of a 32-bit value.
void append_decimal(Staged& line, std::int32_t value)
{
    char digits[longest_decimal];
    std::size_t start = sizeof digits;
    std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value)
                                        : static_cast<std::uint32_t>(value);
    do {
        digits[--start] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits[--start] = '-';
    append(line, {digits + start, sizeof digits - start});
}

// "%lX" of a 32-bit value: upper case, no prefix, no leading zeros.
void append_hex(Staged& line, std::uint32_t value)
{
    char digits[longest_hex];
    std::size_t start = sizeof digits;
    do {
        digits[--start] = "0123456789ABCDEF"[value % 16];
        value /= 16;
    } while (value != 0);
    append(line, {digits + start, sizeof digits - start});
}

// "label: value ," for a text field, its value as "%.*s" writes it.
void append_text_item(Staged& line, std::string_view label, const ArcHeader& header, ArcField field)
{
    append(line, label);
    append(line, arc_text(header, field));
    append(line, item_end);
}

void append_description(Staged& line, const ArcHeader& header)
{
    append_text_item(line, dbname_label, header, header.dbname);
    append_text_item(line, thread_num_label, header, header.thread_num);
    append_text_item(line, seq_num_label, header, header.seq_num);
    append_text_item(line, scn_start_label, header, header.scn_start);
    append_text_item(line, scn_stop_label, header, header.scn_stop);

    // Only here, after the magic check, do the conversions run and possibly
    // set ERANGE.
    const ArcRange range = decode_arc_range(header);
    append(line, request_label);
    if (range.open_ended) {
        append(line, open_ended_request);
    } else {
        append_decimal(line, range.request_count);
    }
    append(line, item_end);
}

}  // namespace

void report_error(Streams& streams, const char* prefix)
{
    const char* text = std::strerror(errno);
    if (*prefix != '\0') {
        const OutputPiece pieces[] = {
            {prefix, std::strlen(prefix)}, {": ", 2}, {text, std::strlen(text)}, {"\n", 1}};
        output_put(streams.err, pieces);
    } else {
        const OutputPiece pieces[] = {{text, std::strlen(text)}, {"\n", 1}};
        output_put(streams.err, pieces);
    }
}

int inspect_arc(Streams& streams, int fd, const char* name)
{
    unsigned char block[arc_block_size];
    if (platform_read(fd, block, sizeof block) != static_cast<std::ptrdiff_t>(sizeof block)) {
        report_error(streams, "get_size");
        return 0;
    }

    const ArcHeader header = decode_arc_header(ArcBlock{block});
    if (header.magic != arc_magic) {
        Staged message;
        append(message, magic_label);
        append_hex(message, header.magic);
        append(message, "\n");
        output_put(streams.out, {message.text, message.length});
        return 0;
    }

    const std::int32_t size = arc_size(header);
    const std::string_view label = header.has_thread_marker ? thread_label : plain_label;
    Staged rest;
    append(rest, blocksize_label);
    append_decimal(rest, header.blocksize);
    append(rest, nbblock_label);
    append_decimal(rest, arc_nbblock(header));
    append(rest, size_label);
    append_decimal(rest, size);
    append(rest, item_end);
    if (header.has_thread_marker) {
        append_description(rest, header);
    } else {
        append(rest, plain_middle);
    }

    // The verdict ends the line, which then goes to the stream as one text.
    // Only when the status query fails is the line two texts: its head
    // before the "fstat" report, as it was written first, and then the line
    // end.
    std::uint64_t real_size = 0;
    const bool sized = platform_file_size(fd, &real_size) == 0;
    if (sized) {
        // The comparison is on 32-bit values: the real size is taken modulo 2^32.
        append(rest, static_cast<std::uint32_t>(real_size) == static_cast<std::uint32_t>(size) ? sizes_match
                                                                                                 : sizes_differ);
    }
    const OutputPiece line[] = {{label.data(), label.size()}, {name, std::strlen(name)}, {rest.text, rest.length}};
    output_put(streams.out, line);
    if (!sized) {
        report_error(streams, "fstat");
        output_put(streams.out, "\n");
    }
    return 1;
}

}  // namespace arcinspect
