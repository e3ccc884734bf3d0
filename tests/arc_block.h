// Lays out header blocks for the tests, byte by byte. The offsets here are
// written out on purpose rather than taken from the tool's layout table, so
// that a wrong entry in that table shows up as a failing test.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace arctest {

using Block = std::array<unsigned char, 1024>;

inline void put_u32(Block& block, std::size_t offset, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i) {
        block[offset + i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

inline void put_text(Block& block, std::size_t offset, std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        block[offset + i] = static_cast<unsigned char>(text[i]);
    }
}

// A header with the right magic number and no description.
inline Block plain_block(std::int32_t blocksize, std::int32_t last_block)
{
    Block block{};
    put_u32(block, 4, static_cast<std::uint32_t>(blocksize));
    put_u32(block, 8, static_cast<std::uint32_t>(last_block));
    put_u32(block, 12, 0x6A6B6C6Du);
    return block;
}

struct Description {
    std::string_view dbname;
    std::string_view thread_num;
    std::string_view seq_num;
    std::string_view scn_start;
    std::string_view scn_stop;
};

// A thread-described header; the bytes between the fields stay zero.
inline Block thread_block(std::int32_t blocksize, std::int32_t last_block, const Description& d)
{
    Block block = plain_block(blocksize, last_block);
    put_text(block, 540, d.dbname);
    put_text(block, 604, "Thread");
    put_text(block, 611, d.thread_num);
    put_text(block, 622, d.seq_num);
    put_text(block, 638, d.scn_start);
    put_text(block, 653, d.scn_stop);
    return block;
}

// The description of the documented example line.
inline constexpr Description prod_description{"PROD", "0001", "0000000042", "0x000000001000",
                                              "0x000000002000"};

}  // namespace arctest
