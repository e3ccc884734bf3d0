// What arcinspect-check finds for one file: its result, and everything
// known of the file and its header block on the way there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "header/arc_header.h"
#include "platform/platform.h"

namespace arcinspect {

enum class Result { ok, bad_size, bad_magic, short_header, unreadable, not_regular, too_new };

inline constexpr std::size_t result_count = 7;

inline constexpr Result all_results[result_count] = {Result::ok,         Result::bad_size,    Result::bad_magic,
                                                      Result::short_header, Result::unreadable, Result::not_regular,
                                                      Result::too_new};

// "ok", "bad-size", "bad-magic", "short", "unreadable", "not-regular",
// "too-new".
std::string_view result_name(Result result);

// The same with "_" for "-", as a Nagios performance label takes it.
std::string_view result_label(Result result);

// Every result but ok and too-new is a finding.
bool is_finding(Result result);

// The step of a file's examination that failed.
enum class Step { none, open, status, read };

struct Examined {
    Result result = Result::unreadable;
    // A failed step and that file's own error number.
    Step failed_step = Step::none;
    int error = 0;
    // The status query, once it was made.
    bool has_status = false;
    FileStatus status{};
    // A file modified too lately: its age in seconds, negative when its
    // time lies in the future.
    std::int64_t age = 0;
    // The read of the header block.
    bool was_read = false;
    std::size_t bytes_read = 0;
    unsigned char block[arc_block_size];
    // Decoded from a whole block with the right magic number.
    std::uint32_t magic = 0;
    std::int32_t blocksize = 0;
    std::int64_t nbblock = 0;       // last_block + 1, exact
    std::int64_t implied_size = 0;  // blocksize × nbblock, exact
    bool thread = false;
    ArcHex64 start{};
    ArcHex64 stop{};
    bool open_ended = false;
};

// Judges a regular file from what its one read delivered (`bytes_read`
// bytes into `block`) and its size: short, bad-magic, ok or bad-size, with
// the values decoded on the way.
void judge_header(Examined& file);

// Whether arcinspect, whose sizes are 32-bit, says OK! for a file judged
// ok or bad-size: the two sizes equal modulo 2^32.
bool arcinspect_says_ok(const Examined& file);

// The request count of a thread-described header: stop - start, and
// whether it has one (not open-ended, both ends within 64 bits, and the
// difference too).
bool request_count(const Examined& file, std::int64_t* count);

// What a result says of the file, one line of UTF-8: "size 4096",
// "real 5000, header 4096 (512 × 8)", "0x6D6C6B6A", "100 of 1024 bytes",
// "open: TEXT", "fifo", "modified 12 s ago".
std::string result_detail(const Examined& file);

// A magic number as "0x6A6B6C6D": eight upper-case hex digits.
std::string magic_text(std::uint32_t magic);

// The C library's text for an error number, in the C locale.
std::string_view error_text(int error);

}  // namespace arcinspect
