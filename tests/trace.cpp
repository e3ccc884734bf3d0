/*
 * Runs programs under strace and turns the trace text into write sizes that tests can compare with
 * a model of buffered output. The command prefix sends the trace to a file; that file's text is
 * parsed into write records, then narrowed to one descriptor's request sizes. Separately, expected
 * sizes are computed from the output's lines and a buffer capacity. The functions share no mutable
 * state.
 */
#include "trace.h"

#include <regex>
#include <sstream>

#include "run_tool.h"

namespace arctest {

// An empty result means strace cannot be used, and only then is why_not set.
std::string find_strace(std::string& why_not)
{
    if (!testing_native()) {
        why_not = not_native_reason();
        return "";
    }
    const std::string strace = find_program("strace");
    if (strace.empty()) why_not = "strace is not installed";
    return strace;
}

std::vector<std::string> strace_wrapper(const std::string& strace, const std::string& trace,
                                        const std::vector<std::string>& options)
{
    // With -o the trace stays out of standard error, which strace would otherwise share with the
    // traced program.
    std::vector<std::string> wrapper = {strace, "-qq", "-o", trace};
    wrapper.insert(wrapper.end(), options.begin(), options.end());
    return wrapper;
}

std::vector<TracedWrite> traced_writes(const std::string& trace)
{
    // The greedy match takes the last number before the result as the requested size, so commas in
    // the data do no harm. A failed call gives -1 and its error name.
    static const std::regex write_line(R"re(^write\((\d+), .*, (\d+)\) += (-?\d+)(?: (\w+))?.*$)re");
    static const std::regex writev_line(R"re(^writev\((\d+), \[(.*)\], \d+\) += (-?\d+)(?: (\w+))?.*$)re");
    static const std::regex piece_length(R"re(iov_len=(\d+))re");
    std::vector<TracedWrite> writes;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, write_line)) {
            writes.push_back({std::stoi(m[1]), std::stoul(m[2]), std::stol(m[3]), m[4]});
        } else if (std::regex_match(line, m, writev_line)) {
            std::size_t requested = 0;
            // A named copy, because the regex iterator keeps pointing into the string.
            const std::string pieces = m[2];
            for (std::sregex_iterator at(pieces.begin(), pieces.end(), piece_length), end; at != end; ++at) {
                requested += std::stoul((*at)[1]);
            }
            writes.push_back({std::stoi(m[1]), requested, std::stol(m[3]), m[4]});
        }
    }
    return writes;
}

std::vector<std::size_t> requested_sizes(const std::string& trace, int fd)
{
    std::vector<std::size_t> sizes;
    for (const TracedWrite& w : traced_writes(trace)) {
        if (w.fd == fd) sizes.push_back(w.requested);
    }
    return sizes;
}

// With capacity 10, lines of 4, 4, 4 and 12 bytes give writes of 8, 4 and 12: a line is never
// split, and an oversized one goes out alone.
std::vector<std::size_t> full_buffer_writes(const std::vector<std::string>& lines, std::size_t capacity)
{
    std::vector<std::size_t> writes;
    std::size_t buffered = 0;
    for (const std::string& line : lines) {
        if (buffered + line.size() <= capacity) {
            buffered += line.size();
            continue;
        }
        if (buffered > 0) writes.push_back(buffered);
        buffered = 0;
        if (line.size() <= capacity) {
            buffered = line.size();
        } else {
            writes.push_back(line.size());
        }
    }
    if (buffered > 0) writes.push_back(buffered);
    return writes;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // The newline stays with its line, so sizes add up to the text's; an unterminated last
        // line is kept too.
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, next - start));
        start = next;
    }
    return lines;
}

}  // namespace arctest
