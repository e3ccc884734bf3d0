// Files for the end-to-end tests, laid out in a temporary directory of
// their own that goes away with the test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "arc_block.h"

namespace arctest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

// Ends a test's set-up: throws with the text of the current errno.
[[noreturn]] void fail(const std::string& what);

// Writes the block, cut short when `size` is below 1024, and extends the
// file with a hole to `size` bytes, so that sizes over 4 GiB cost no disk.
void write_arc(const std::string& path, const Block& block, std::uint64_t size);

// Everything a file holds, or "" if it cannot be read.
std::string read_whole(const std::string& path);

// The names in a folder, sorted.
std::vector<std::string> entries(const std::string& folder);

// A file of `size` bytes that are not a header: zeros.
void write_bytes(const std::string& path, std::uint64_t size);

// The name of the number'th of many files: prefix, number, suffix.
std::string numbered_name(std::string_view prefix, std::size_t number, std::string_view suffix);

// A path of exactly `length` bytes that names the file `name` in the folder
// it is used from: "./" steps, and one more "/" where the lengths need it.
std::string padded_path(std::size_t length, std::string_view name);

// The same for a.dat.
std::string path_to_a_dat(std::size_t length);

}  // namespace arctest
