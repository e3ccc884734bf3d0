/*
 * Judges a header block against the file's real size, then words the outcome for the reports.
 * judge_header needs an Examined that already holds the block, its byte count and the status, and
 * adds the decoded values; the text functions read them back later. result_detail uses the fields
 * that belong to the file's result, so code that sets a result must also set the fields its
 * wording needs.
 */
#include "check/results.h"

#include <cstring>

namespace arcinspect {

namespace {

// Each result's name, and its Nagios performance label, in the order of
// Result.
struct ResultTexts {
    std::string_view name;
    std::string_view label;
};

// The table is indexed by Result, so a row must move along with its enumerator; the assertion ties
// the length alone, and only while too_new stays last.
static_assert(static_cast<std::size_t>(Result::too_new) + 1 == result_count);
constexpr ResultTexts result_texts[result_count] = {
    {"ok", "ok"},
    {"bad-size", "bad_size"},
    {"bad-magic", "bad_magic"},
    {"short", "short"},
    {"unreadable", "unreadable"},
    {"not-regular", "not_regular"},
    {"too-new", "too_new"},
};

}  // namespace

std::string_view result_name(Result result)
{
    return result_texts[static_cast<std::size_t>(result)].name;
}

std::string_view result_label(Result result)
{
    return result_texts[static_cast<std::size_t>(result)].label;
}

bool is_finding(Result result)
{
    return result != Result::ok && result != Result::too_new;
}

void judge_header(Examined& file)
{
    file.was_read = true;
    // Bytes past bytes_read may be unset in `block`, so a short read must return before anything
    // is decoded.
    if (file.bytes_read < arc_block_size) {
        file.result = Result::short_header;
        return;
    }
    const ArcHeader header = decode_arc_header(ArcBlock{file.block});
    // Stored ahead of the comparison, since result_detail shows the number that did not match.
    file.magic = header.magic;
    if (header.magic != arc_magic) {
        file.result = Result::bad_magic;
        return;
    }
    file.blocksize = header.blocksize;
    // Widened before the 1 is added, so a last_block of 2^31 - 1 gives 2^31 instead of
    // overflowing. A last_block of 7 gives 8, and with a blocksize of 512 an implied size of 4096.
    file.nbblock = static_cast<std::int64_t>(header.last_block) + 1;
    // At most 2^31 × 2^31: exact in 64 bits.
    file.implied_size = static_cast<std::int64_t>(header.blocksize) * file.nbblock;
    file.thread = header.has_thread_marker;
    if (file.thread) {
        file.start = parse_hex_field_64(header.block, header.scn_start.offset);
        file.stop = parse_hex_field_64(header.block, header.scn_stop.offset);
        file.open_ended = arc_text(header, header.scn_stop) == arc_open_ended_stop;
    }
    file.result = file.status.size == file.implied_size ? Result::ok : Result::bad_size;
}

bool arcinspect_says_ok(const Examined& file)
{
    // A real size of 2^32 + 4096 and an implied 4096 both cut down to 4096, so this holds although
    // judge_header says bad_size.
    return static_cast<std::uint32_t>(file.status.size) == static_cast<std::uint32_t>(file.implied_size);
}

bool request_count(const Examined& file, std::int64_t* count)
{
    // An end that is `beyond` was clamped to a 64-bit limit, so a difference taken from it would
    // mean nothing.
    if (!file.thread || file.open_ended || file.start.beyond || file.stop.beyond) return false;
    // The builtin returns true on overflow and stores the wrapped value even then, so *count is
    // meaningful only with a true return.
    return !__builtin_sub_overflow(file.stop.value, file.start.value, count);
}

std::string magic_text(std::uint32_t magic)
{
    std::string text = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) text += "0123456789ABCDEF"[(magic >> shift) & 15];
    return text;
}

std::string_view error_text(int error)
{
    // The view points into the C library's storage, which a later strerror call may overwrite, so
    // callers copy the text at once.
    return std::strerror(error);
}

namespace {

std::string_view step_name(Step step)
{
    switch (step) {
    case Step::open: return "open";
    case Step::status: return "status";
    case Step::read: return "read";
    case Step::none: break;
    }
    return "";
}

std::string_view kind_name(FileKind kind)
{
    switch (kind) {
    case FileKind::fifo: return "fifo";
    case FileKind::directory: return "directory";
    case FileKind::character_device: return "character device";
    case FileKind::block_device: return "block device";
    case FileKind::socket: return "socket";
    case FileKind::regular:
    case FileKind::other: break;
    }
    return "other";
}

}  // namespace

std::string result_detail(const Examined& file)
{
    using std::to_string;
    switch (file.result) {
    case Result::ok: return "size " + to_string(file.status.size);
    case Result::bad_size: {
        std::string detail = "real " + to_string(file.status.size) + ", header " + to_string(file.implied_size) +
                             " (" + to_string(file.blocksize) + " \u00d7 " + to_string(file.nbblock) + ")";
        if (arcinspect_says_ok(file)) detail += "; arcinspect says OK!";
        return detail;
    }
    case Result::bad_magic: return magic_text(file.magic);
    case Result::short_header: return to_string(file.bytes_read) + " of 1024 bytes";
    case Result::unreadable:
        return std::string(step_name(file.failed_step)) + ": " + std::string(error_text(file.error));
    case Result::not_regular: return std::string(kind_name(file.status.kind));
    case Result::too_new:
        return file.age < 0 ? "modified " + to_string(-file.age) + " s in the future"
                            : "modified " + to_string(file.age) + " s ago";
    }
    return {};
}

}  // namespace arcinspect
