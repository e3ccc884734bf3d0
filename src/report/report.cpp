#include "report/report.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "header/arc_header.h"
#include "platform/platform.h"

namespace arcinspect {
namespace {

// Writes to standard output through its ordinary buffering. A failed write
// is dropped: it is never reported, and it must not change errno, which a
// later error report may still have to show.
void put(std::string_view text)
{
    const int saved = errno;
    std::fwrite(text.data(), 1, text.size(), stdout);
    errno = saved;
}

// A report line, built on the stack and handed to the stream in one piece:
// one call into the stream per line is most of what the tool spends beyond
// its system calls. Appends past the capacity are cut rather than overrun
// it. Only the first `length` bytes of `text` are ever read, so it starts
// out uninitialised.
struct LineBuffer {
    char text[1024];
    std::size_t length = 0;
};

// Everything of a line but the file name fits in this many bytes (the
// longest takes 225). A name that would leave less room than this is handed
// to the stream on its own.
constexpr std::size_t line_room_besides_name = 256;

void append(LineBuffer& line, std::string_view text)
{
    const std::size_t room = sizeof line.text - line.length;
    // The copy of a label has its length fixed where it is written, so the
    // compiler makes it a few moves; only a cut needs a length of its own.
    if (text.size() <= room) {
        std::memcpy(line.text + line.length, text.data(), text.size());
        line.length += text.size();
    } else {
        std::memcpy(line.text + line.length, text.data(), room);
        line.length += room;
    }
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

std::string_view as_text(const LineBuffer& line)
{
    return {line.text, line.length};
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

void report_error(const char* prefix)
{
    const int error = errno;
    const char* text = std::strerror(error);
    // One formatted call, so that unbuffered standard error gets the report
    // in one write.
    if (*prefix != '\0') {
        std::fprintf(stderr, "%s: %s\n", prefix, text);
    } else {
        std::fprintf(stderr, "%s\n", text);
    }
    errno = error;
}

int inspect_arc(int fd, const char* name)
{
    unsigned char block[arc_block_size];
    if (platform_read(fd, block, sizeof block) != static_cast<std::ptrdiff_t>(sizeof block)) {
        report_error("get_size");
        return 0;
    }

    const ArcHeader header = decode_arc_header(ArcBlock{block});
    if (header.magic != arc_magic) {
        LineBuffer message;
        append(message, "error p_arc->magic = ");
        append_hex(message, header.magic);
        append(message, "\n");
        put(as_text(message));
        return 0;
    }

    const std::int32_t size = arc_size(header);
    LineBuffer line;
    append(line, header.has_thread_marker ? "vellumhold/filename: " : "filename: ");
    const std::string_view file_name = name;
    if (file_name.size() <= sizeof line.text - line_room_besides_name) {
        append(line, file_name);
    } else {
        put(as_text(line));
        put(file_name);
        line.length = 0;
    }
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

    // The verdict goes into the same buffer, so that the line reaches the
    // stream in one piece. Standard output is buffered either way, so an
    // "fstat" report still comes before the line it interrupts.
    std::uint64_t real_size = 0;
    if (platform_file_size(fd, &real_size) != 0) {
        report_error("fstat");
        append(line, "\n");
    } else {
        // The comparison is on 32-bit values: the real size is taken modulo 2^32.
        const bool sizes_match =
            static_cast<std::uint32_t>(real_size) == static_cast<std::uint32_t>(size);
        append(line, sizes_match ? "OK!\n" : "BAD\n");
    }
    put(as_text(line));
    return 1;
}

}  // namespace arcinspect
