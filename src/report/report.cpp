#include "report/report.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "header/arc_header.h"
#include "platform/platform.h"

namespace arcinspect {
namespace {

// A report line, staged on the stack and handed to standard output in one
// piece. It is a second buffer in front of the stream's, there for speed
// alone: a call into the stream for each item costs more than copying the
// item here. Over the benchmark's corpus (bench/run.py) the tool spends 988
// user-space instructions per file with it and 2107 without it (callgrind).
// Whatever does not fit, a long name, say, sends what is staged ahead of
// it. Only the first `length` bytes of `text` are ever read, so it starts
// out uninitialised.
struct LineBuffer {
    OutputStream* out = nullptr;
    char text[1024];
    std::size_t length = 0;
};

void hand_over(LineBuffer& line)
{
    output_put(*line.out, {line.text, line.length});
    line.length = 0;
}

void append(LineBuffer& line, std::string_view text)
{
    if (text.size() > sizeof line.text - line.length) {
        hand_over(line);
        if (text.size() > sizeof line.text) {
            output_put(*line.out, text);
            return;
        }
    }
    std::memcpy(line.text + line.length, text.data(), text.size());
    line.length += text.size();
}

// "%d" (and "%ld") of a 32-bit value.
void append_decimal(LineBuffer& line, std::int32_t value)
{
    char digits[11];
    std::size_t start = sizeof digits;
    std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value)
                                        : static_cast<std::uint32_t>(value);
    do {
        digits[--start] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) append(line, "-");
    append(line, {digits + start, sizeof digits - start});
}

// "%lX" of a 32-bit value: upper case, no prefix, no leading zeros.
void append_hex(LineBuffer& line, std::uint32_t value)
{
    char digits[8];
    std::size_t start = sizeof digits;
    do {
        digits[--start] = "0123456789ABCDEF"[value % 16];
        value /= 16;
    } while (value != 0);
    append(line, {digits + start, sizeof digits - start});
}

// "label: value ," for a text field, its value as "%.*s" writes it.
void append_text_item(LineBuffer& line, std::string_view label, const ArcHeader& header,
                      ArcField field)
{
    append(line, label);
    append(line, arc_text(header, field));
    append(line, " ,");
}

void append_description(LineBuffer& line, const ArcHeader& header)
{
    append_text_item(line, "dbname: ", header, header.dbname);
    append_text_item(line, "thread_num: ", header, header.thread_num);
    append_text_item(line, "seq_num: ", header, header.seq_num);
    append_text_item(line, "scn_start: ", header, header.scn_start);
    append_text_item(line, "scn_stop: ", header, header.scn_stop);

    // Only here, after the magic check, do the conversions run and possibly
    // set ERANGE.
    const ArcRange range = decode_arc_range(header);
    append(line, "#request: ");
    if (range.open_ended) {
        append(line, "-1");
    } else {
        append_decimal(line, range.request_count);
    }
    append(line, " ,");
}

}  // namespace

void report_error(Streams& streams, const char* prefix)
{
    const int error = errno;
    const char* text = std::strerror(error);
    if (*prefix != '\0') {
        const OutputPiece pieces[] = {
            {prefix, std::strlen(prefix)}, {": ", 2}, {text, std::strlen(text)}, {"\n", 1}};
        output_put(streams.err, pieces);
    } else {
        const OutputPiece pieces[] = {{text, std::strlen(text)}, {"\n", 1}};
        output_put(streams.err, pieces);
    }
    errno = error;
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
        LineBuffer message;
        message.out = &streams.out;
        append(message, "error p_arc->magic = ");
        append_hex(message, header.magic);
        append(message, "\n");
        hand_over(message);
        return 0;
    }

    const std::int32_t size = arc_size(header);
    LineBuffer line;
    line.out = &streams.out;
    append(line, header.has_thread_marker ? "vellumhold/filename: " : "filename: ");
    append(line, name);
    append(line, " ,blocksize: ");
    append_decimal(line, header.blocksize);
    append(line, " ,nbblock: ");
    append_decimal(line, arc_nbblock(header));
    append(line, " ,size: ");
    append_decimal(line, size);
    append(line, " ,");
    if (header.has_thread_marker) {
        append_description(line, header);
    } else {
        append(line, " ");
    }

    // The verdict. Only when the status query fails does the line reach the
    // stream in two pieces: its head before the "fstat" report, as it was
    // written first, and then the line end. Otherwise it goes in one piece.
    std::uint64_t real_size = 0;
    if (platform_file_size(fd, &real_size) != 0) {
        hand_over(line);
        report_error(streams, "fstat");
        append(line, "\n");
    } else {
        // The comparison is on 32-bit values: the real size is taken modulo 2^32.
        const bool sizes_match =
            static_cast<std::uint32_t>(real_size) == static_cast<std::uint32_t>(size);
        append(line, sizes_match ? "OK!\n" : "BAD\n");
    }
    hand_over(line);
    return 1;
}

}  // namespace arcinspect
