// The floor the benchmark measures arcinspect against: per file only the
// work no inspection can avoid. It opens the file, makes one read request of
// 1024 bytes and one status query, closes it, and prints one line as long as
// the one arcinspect prints, through the same buffered standard output.
//
// It does not format anything. The corpus generator stores the length of
// arcinspect's line for each file at offset 16 of its header (bytes the tool
// never reads), and the floor prints the name and filler up to that length.
// Like arcinspect it checks the magic number and skips the status query when
// it is wrong, and reports a short read on standard error.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t block_size = 1024;
constexpr std::uint32_t magic = 0x6A6B6C6Du;

std::uint32_t u32_at(const unsigned char* bytes)
{
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);  // the corpus is little-endian, as is x86
    return value;
}

void print_line(const char* name, std::size_t length)
{
    static const char filler[512] = {};
    const std::size_t name_length = std::strlen(name);
    std::fwrite(name, 1, name_length < length ? name_length : length, stdout);
    std::size_t rest = length > name_length + 1 ? length - name_length - 1 : 0;
    while (rest > 0) {
        const std::size_t chunk = rest < sizeof filler ? rest : sizeof filler;
        std::fwrite(filler, 1, chunk, stdout);
        rest -= chunk;
    }
    std::fputc('\n', stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const int fd = open(argv[i], O_RDONLY);
        if (fd < 0) {
            std::fprintf(stderr, "%s: %s\n", argv[i], std::strerror(errno));
            continue;
        }
        unsigned char block[block_size];
        if (read(fd, block, sizeof block) != static_cast<ssize_t>(sizeof block)) {
            std::fprintf(stderr, "get_size: %s\n", std::strerror(errno));
        } else {
            struct stat status;
            if (u32_at(block + 12) != magic || fstat(fd, &status) == 0) {
                print_line(argv[i], u32_at(block + 16));
            }
        }
        close(fd);
    }
    return 0;
}
