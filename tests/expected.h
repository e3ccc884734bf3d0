// What the end-to-end tests expect of the program: the two documented
// lines, the headers behind them, and the text of an error report.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "arc_block.h"
#include "run_tool.h"

namespace arctest {

inline constexpr std::uint64_t four_gib = std::uint64_t{1} << 32;

// The Windows C runtime's texts, as tests/wine/error_texts.cpp printed them
// into the file $ARCINSPECT_ERROR_TEXTS, by error name.
inline std::map<std::string, std::string> windows_error_texts()
{
    std::map<std::string, std::string> texts;
    const char* path = std::getenv("ARCINSPECT_ERROR_TEXTS");
    std::ifstream in(path ? path : "");
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t blank = line.find(' ');
        if (blank != std::string::npos) texts[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return texts;
}

inline std::string error_name(int error)
{
    switch (error) {
    case 0: return "0";
    case ENOENT: return "ENOENT";
    case EACCES: return "EACCES";
    case ERANGE: return "ERANGE";
    case EISDIR: return "EISDIR";
    case EINVAL: return "EINVAL";
    case EPIPE: return "EPIPE";
    case EFBIG: return "EFBIG";
    default: return std::to_string(error);
    }
}

// The platform's text for an error number: the C library's here, or the
// Windows C runtime's for a Windows build.
inline std::string text_of(int error)
{
    if (!testing_windows()) return std::strerror(error);
    static const std::map<std::string, std::string> texts = windows_error_texts();
    const auto text = texts.find(error_name(error));
    return text != texts.end() ? text->second : "(no Windows text for error " + error_name(error) + ")";
}

// What an error report with this prefix says for this error number.
inline std::string report(const std::string& prefix, int error)
{
    return prefix.empty() ? text_of(error) + "\n" : prefix + ": " + text_of(error) + "\n";
}

// The line of block_a() in a file of 51200 bytes named `name`.
inline std::string line_a_named(const std::string& name)
{
    return "filename: " + name + " ,blocksize: 512 ,nbblock: 100 ,size: 51200 , OK!\n";
}

// The line of block_b() in a file of 4096 bytes named `name`.
inline std::string line_b_named(const std::string& name)
{
    return "vellumhold/filename: " + name +
           " ,blocksize: 512 ,nbblock: 8 ,size: 4096 ,dbname: PROD ,thread_num: 0001 ,seq_num: 0000000042 "
           ",scn_start: 0x000000001000 ,scn_stop: 0x000000002000 ,#request: 4096 ,OK!\n";
}

inline const std::string line_a = line_a_named("a.dat");
inline const std::string line_b = line_b_named("b.dat");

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

inline Block with_start(Block block, std::string_view scn_start)
{
    put_text(block, 638, scn_start);
    return block;
}

inline Block with_magic(Block block, std::uint32_t magic)
{
    put_u32(block, 12, magic);
    return block;
}

// A directory named as an archive file: Unix opens it and then fails the
// read; Windows refuses to open it.
inline std::string directory_report(const std::string& name)
{
    return testing_windows() ? report(name, EACCES) : report("get_size", EISDIR);
}

inline int directory_error()
{
    return testing_windows() ? EACCES : EISDIR;
}

}  // namespace arctest
