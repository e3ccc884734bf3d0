// What the end-to-end tests expect of the program: the two documented
// lines, the headers behind them, and the text of an error report.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "arc_block.h"

namespace arctest {

inline constexpr std::uint64_t four_gib = std::uint64_t{1} << 32;

inline std::string text_of(int error)
{
    return std::strerror(error);
}

// What an error report with this prefix says for this error number.
inline std::string report(const std::string& prefix, int error)
{
    return prefix.empty() ? text_of(error) + "\n" : prefix + ": " + text_of(error) + "\n";
}

inline const std::string line_a = "filename: a.dat ,blocksize: 512 ,nbblock: 100 ,size: 51200 , OK!\n";
inline const std::string line_b =
    "vellumhold/filename: b.dat ,blocksize: 512 ,nbblock: 8 ,size: 4096 ,dbname: PROD "
    ",thread_num: 0001 ,seq_num: 0000000042 ,scn_start: 0x000000001000 ,scn_stop: "
    "0x000000002000 ,#request: 4096 ,OK!\n";

inline Block block_a()
{
    return plain_block(512, 99);
}

inline Block block_b()
{
    return thread_block(512, 7, prod_description);
}

inline Block with_stop(Block block, std::string_view scn_stop)
{
    put_text(block, 653, scn_stop);
    return block;
}

inline Block with_magic(Block block, std::uint32_t magic)
{
    put_u32(block, 12, magic);
    return block;
}

}  // namespace arctest
