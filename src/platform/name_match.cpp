#include "platform/name_match.h"

#include <cctype>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace arcinspect {
namespace {

// A class of bytes, "[:alpha:]" and its like, as the C locale has them.
bool class_takes(std::string_view name, unsigned char c)
{
    const int b = c;
    if (name == "alnum") return std::isalnum(b) != 0;
    if (name == "alpha") return std::isalpha(b) != 0;
    if (name == "blank") return std::isblank(b) != 0;
    if (name == "cntrl") return std::iscntrl(b) != 0;
    if (name == "digit") return std::isdigit(b) != 0;
    if (name == "graph") return std::isgraph(b) != 0;
    if (name == "lower") return std::islower(b) != 0;
    if (name == "print") return std::isprint(b) != 0;
    if (name == "punct") return std::ispunct(b) != 0;
    if (name == "space") return std::isspace(b) != 0;
    if (name == "upper") return std::isupper(b) != 0;
    if (name == "xdigit") return std::isxdigit(b) != 0;
    return false;
}

// Whether the set that begins just after its "[" at `set` takes `c`; moves
// `set` past its "]". False with `set` untouched where there is no "]".
bool set_takes(const char*& set, unsigned char c, bool* closed)
{
    const char* at = set;
    const bool negated = *at == '!' || *at == '^';
    if (negated) ++at;
    bool taken = false;
    bool first = true;
    while (*at != '\0' && (*at != ']' || first)) {
        first = false;
        if (at[0] == '[' && at[1] == ':') {
            const char* const end = std::strstr(at + 2, ":]");
            if (end) {
                taken |= class_takes({at + 2, static_cast<std::size_t>(end - at - 2)}, c);
                at = end + 2;
                continue;
            }
        }
        unsigned char low = static_cast<unsigned char>(*at);
        if (low == '\\' && at[1] != '\0') low = static_cast<unsigned char>(*++at);
        ++at;
        unsigned char high = low;
        if (*at == '-' && at[1] != ']' && at[1] != '\0') {
            ++at;
            high = static_cast<unsigned char>(*at);
            if (high == '\\' && at[1] != '\0') high = static_cast<unsigned char>(*++at);
            ++at;
        }
        if (low <= c && c <= high) taken = true;
    }
    *closed = *at == ']';
    if (!*closed) return false;
    set = at + 1;
    return taken != negated;
}

}  // namespace

bool name_match(const char* pattern, const char* name)
{
    // The last "*" seen and where in the name its run ended so far: on a
    // mismatch the run takes one byte more and matching starts again.
    const char* star = nullptr;
    const char* star_name = nullptr;
    for (;;) {
        const char p = *pattern;
        if (p == '*') {
            while (*pattern == '*') ++pattern;
            star = pattern;
            star_name = name;
            continue;
        }
        if (*name == '\0') {
            if (p == '\0') return true;
        } else if (p != '\0') {
            const unsigned char c = static_cast<unsigned char>(*name);
            if (p == '?') {
                ++pattern;
                ++name;
                continue;
            }
            if (p == '[') {
                const char* set = pattern + 1;
                bool closed = false;
                const bool taken = set_takes(set, c, &closed);
                if (closed) {
                    if (taken) {
                        pattern = set;
                        ++name;
                        continue;
                    }
                } else if (c == '[') {
                    // No "]": the "[" is itself.
                    ++pattern;
                    ++name;
                    continue;
                }
            } else {
                const char* literal = pattern;
                if (p == '\\' && pattern[1] != '\0') ++literal;
                if (static_cast<unsigned char>(*literal) == c) {
                    pattern = literal + 1;
                    ++name;
                    continue;
                }
            }
        }
        // A mismatch: the last "*" takes one more byte, if there is one.
        if (!star || *star_name == '\0') return false;
        pattern = star;
        name = ++star_name;
    }
}

}  // namespace arcinspect
