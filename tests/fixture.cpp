/*
 * Makes the files, folders and path spellings that tests run on, and reads results back. Every
 * file written here goes through write_arc, and a failed system call there or in TempDir's
 * constructor becomes an exception through fail. A TempDir owns its directory until its destructor
 * runs.
 */
#include "fixture.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace arctest {

// The reason comes from errno, so this suits only calls that set it.
void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "arcinspect-test-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so pattern then holds the real name.
    if (!mkdtemp(pattern.data())) fail("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // With an error code, a failed removal doesn't throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_arc(const std::string& path, const Block& block, std::uint64_t size)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) fail("open " + path);
    const std::size_t head = size < block.size() ? static_cast<std::size_t>(size) : block.size();
    if (write(fd, block.data(), head) != static_cast<ssize_t>(head)) fail("write " + path);
    // Extends the file with zeros past the block: size 51200 with a 512-byte block writes 512
    // bytes and leaves 50688 to read as zero.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) fail("ftruncate " + path);
    close(fd);
}

std::string read_whole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order.
    std::sort(names.begin(), names.end());
    return names;
}

void write_bytes(const std::string& path, std::uint64_t size)
{
    write_arc(path, Block{}, size);
}

std::string numbered_name(std::string_view prefix, std::size_t number, std::string_view suffix)
{
    // Appended piece by piece: g++ 12 warns wrongly (-Wrestrict) about
    // prefix + std::to_string(number) + suffix.
    std::string name(prefix);
    name += std::to_string(number);
    name += suffix;
    return name;
}

// Length 10 with "a.dat" gives "././/a.dat": two "./" make 9, and an extra slash supplies the odd
// character. A length no greater than the name's returns the name alone.
std::string padded_path(std::size_t length, std::string_view name)
{
    std::string path;
    while (path.size() + 2 + name.size() <= length) path += "./";
    if (path.size() + name.size() < length) path += "/";
    return path + std::string(name);
}

std::string path_to_a_dat(std::size_t length)
{
    return padded_path(length, "a.dat");
}

}  // namespace arctest
