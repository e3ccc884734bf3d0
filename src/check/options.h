// arcinspect-check's command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check/thresholds.h"

namespace arcinspect {

enum class Format { text, jsonl, nagios, prometheus };

struct CheckOptions {
    Format format = Format::text;
    bool recursive = false;
    bool all = false;                  // text: ok and too-new lines too
    bool files_with_findings = false;  // text: names only
    bool null_ended = false;           // text: names ended by NUL, unescaped
    std::vector<std::string> includes;  // patterns for the files met in a walk
    std::int64_t min_age = 0;          // seconds; 0: none
    std::size_t max_details = 0;       // Nagios' and Prometheus' findings listed
    Threshold warning;
    Threshold critical;
    std::int64_t timeout = 0;          // seconds; 0: none
    bool has_output = false;
    std::string output;                // written atomically
    bool has_files0_from = false;
    std::string files0_from;           // NUL-separated names, "-" for standard input
    std::vector<std::string> files;
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    CheckOptions options;
    std::string error;  // a usage error, or empty
};

// Options may follow operands; "--" ends them. The format is known even
// where another option is in error, so that the exit status can follow it.
ParsedOptions parse_options(int argc, char** argv);

// The text of --help.
std::string_view help_text();

}  // namespace arcinspect
