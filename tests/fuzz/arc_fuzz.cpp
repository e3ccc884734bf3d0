// libFuzzer target: one archive file made of arbitrary bytes, through the
// real code path of the tool (read, decoding, range conversion, report line,
// size verdict), checked against properties rather than for crashes alone.
//
// The input is the file's content. Bytes 16 to 31 lie where the tool never
// looks, so the target takes its own choices from them:
//   16-17  an offset for one more parse_hex_field check (modulo 1024)
//   20-23  how many bytes beyond the input the file grows (a hole), when
//          the input holds a whole header block
//   24-31  the file name, up to its first zero byte, after "arc/"
// tests/fuzz/make_corpus.py writes the seed corpus with that in mind.

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

#include "header/arc_header.h"
#include "report/report.h"

namespace {

using namespace arcinspect;

// An errno value no conversion sets, to see whether anything touched it.
constexpr int untouched = 12345;

[[noreturn]] void violated(const char* property, std::string_view detail = {})
{
    std::fprintf(stderr, "property violated: %s\n%.*s\n", property, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

void check(bool holds, const char* property, std::string_view detail = {})
{
    if (!holds) violated(property, detail);
}

std::uint32_t u32_at(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The C library's base-16 conversion of the bytes from `offset` to the end
// of the block, clamped to 32 bits; `clamped` tells whether it had to.
std::int32_t strtol_reference(const unsigned char* block, std::size_t offset, bool* clamped)
{
    char text[arc_block_size + 1];
    const std::size_t length = arc_block_size - offset;
    std::memcpy(text, block + offset, length);
    text[length] = '\0';
    errno = 0;
    const long value = std::strtol(text, nullptr, 16);
    *clamped = errno == ERANGE || value > INT32_MAX || value < INT32_MIN;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

void check_parse(ArcBlock block, std::size_t offset)
{
    bool clamped = false;
    const std::int32_t expected = strtol_reference(block.data(), offset, &clamped);
    errno = untouched;
    const std::int32_t value = parse_hex_field(block, offset);
    check(value == expected, "parse_hex_field agrees with strtol clamped to 32 bits");
    check(errno == (clamped ? ERANGE : untouched), "parse_hex_field sets ERANGE exactly when it clamps");
}

// The block on the heap at exactly its size, so that any read past its end
// is caught by AddressSanitizer.
void check_decoding(const unsigned char* data)
{
    const std::unique_ptr<unsigned char[]> copy(new unsigned char[arc_block_size]);
    std::memcpy(copy.get(), data, arc_block_size);
    const ArcBlock block{copy.get(), arc_block_size};

    errno = untouched;
    const ArcHeader header = decode_arc_header(block);
    check(errno == untouched, "decode_arc_header leaves errno alone");
    (void)arc_text(header, header.dbname);
    check(errno == untouched, "arc_text leaves errno alone");

    check_parse(block, arc_layout::scn_start.offset);
    check_parse(block, arc_layout::scn_stop.offset);
    check_parse(block, (static_cast<std::size_t>(data[16]) | static_cast<std::size_t>(data[17]) << 8) %
                           arc_block_size);
}

// A memory file that takes the place of standard output or standard error.
int open_capture(const char* name)
{
    const int fd = memfd_create(name, 0);
    if (fd < 0) violated("memfd_create failed");
    return fd;
}

// Everything the capture received; closes it.
std::string collected(int fd)
{
    std::string text;
    char buffer[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return text;
}

std::string hex_upper(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

template <typename... Values>
std::string printed(const char* format, Values... values)
{
    char text[512];
    const int length = std::snprintf(text, sizeof text, format, values...);
    return {text, static_cast<std::size_t>(length)};
}

std::string strerror_text(int error)
{
    return std::strerror(error);
}

void check_report(const unsigned char* data, std::size_t size)
{
    std::string name = "arc/";
    for (std::size_t i = 24; i < 32 && i < size && data[i] != 0; ++i) name += static_cast<char>(data[i]);
    // Only a whole header grows: a short input stays a short file.
    const std::uint64_t hole = size >= arc_block_size ? u32_at(data + 20) : 0;
    const std::uint64_t real_size = size + hole;

    const int fd = memfd_create("arc", 0);
    if (fd < 0) violated("memfd_create failed");
    if (write(fd, data, size) != static_cast<ssize_t>(size) ||
        ftruncate(fd, static_cast<off_t>(real_size)) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
        violated("could not lay out the file");
    }

    // Standard output buffered in blocks, standard error unbuffered, as on
    // a pipe.
    const int out_fd = open_capture("out");
    const int err_fd = open_capture("err");
    Streams streams{output_open(out_fd, {Buffering::full, 4096}), output_open(err_fd, {Buffering::none, 0})};
    // The error number the run carries in: the short read must report it.
    errno = 0;
    const int result = inspect_arc(streams, fd, name.c_str());
    const int carried = errno;
    output_close(streams.out);
    const std::string line = collected(out_fd);
    const std::string report = collected(err_fd);
    close(fd);

    if (size < arc_block_size) {
        check(result == 0 && line.empty(), "a short file gets no line", line);
        check(report == "get_size: " + strerror_text(0) + "\n", "a short file reports get_size", report);
        check(carried == 0, "a short read sets no error number");
        return;
    }
    const std::uint32_t magic = u32_at(data + 12);
    if (magic != arc_magic) {
        check(result == 0 && report.empty(), "a bad magic number is no error report", report);
        check(line == "error p_arc->magic = " + hex_upper(magic) + "\n", "the bad-magic message", line);
        check(carried == 0, "a bad magic number converts nothing");
        return;
    }

    const bool thread = std::memcmp(data + 604, "Thread", 6) == 0;
    const std::string head = std::string(thread ? "vellumhold/" : "") + "filename: " + name + " ,blocksize: ";
    check(result == 1 && report.empty(), "a whole header is reported without error", report);
    check(line.starts_with(head), "the line starts with the prefix and the name", line);

    const std::int32_t implied = static_cast<std::int32_t>((u32_at(data + 8) + 1u) * u32_at(data + 4));
    const bool match = static_cast<std::uint32_t>(real_size) == static_cast<std::uint32_t>(implied);
    const std::string verdict = std::string(thread ? " ," : " , ") + (match ? "OK!\n" : "BAD\n");
    check(line.ends_with(verdict), "the line ends with the size verdict", line);

    // The whole line as the C library's formatted output writes it.
    std::string expected = head;
    expected += printed("%d ,nbblock: %d ,size: %d ,", static_cast<std::int32_t>(u32_at(data + 4)),
                        static_cast<std::int32_t>(u32_at(data + 8) + 1u), implied);
    if (thread) {
        const auto text = [data](std::size_t offset) { return reinterpret_cast<const char*>(data + offset); };
        expected += printed("dbname: %.*s ,thread_num: %.*s ,seq_num: %.*s ,scn_start: %.*s ,scn_stop: %.*s ,",
                            8, text(540), 4, text(611), 10, text(622), 14, text(638), 14, text(653));
        bool start_clamped = false;
        bool stop_clamped = false;
        const std::int32_t start = strtol_reference(data, 638, &start_clamped);
        const std::int32_t stop = strtol_reference(data, 653, &stop_clamped);
        const auto request = static_cast<long>(
            static_cast<std::int32_t>(static_cast<std::uint32_t>(stop) - static_cast<std::uint32_t>(start)));
        expected += std::memcmp(data + 653, "0xffffffffffff", 14) == 0 ? std::string("#request: -1 ,")
                                                                          : printed("#request: %ld ,", request);
        check(carried == (start_clamped || stop_clamped ? ERANGE : 0),
              "the range conversion sets ERANGE exactly when a value saturates");
    } else {
        expected += " ";
        check(carried == 0, "a plain header converts nothing");
    }
    expected += match ? "OK!\n" : "BAD\n";
    check(line == expected, "the line is what printf makes of the header", line + expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size >= arc_block_size) check_decoding(data);
    check_report(data, size);
    return 0;
}
