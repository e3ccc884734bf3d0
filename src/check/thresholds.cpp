/*
 * Turns a range's text into bounds and flags, then tests counts against them. A missing bound is
 * kept as a flag and not as an extreme number, so a side is compared only if it exists.
 */
#include "check/thresholds.h"

#include <charconv>

namespace arcinspect {

bool parse_whole_number(std::string_view text, std::int64_t* value)
{
    if (text.empty()) return false;
    const char* const end = text.data() + text.size();
    // from_chars takes a minus sign but neither "+" nor leading spaces; stopping short of the end,
    // as in "12x", is refused.
    const auto [stop, error] = std::from_chars(text.data(), end, *value);
    return error == std::errc{} && stop == end;
}

bool parse_threshold(std::string_view text, Threshold* threshold)
{
    // Built apart, so that *threshold stays untouched when the text is refused.
    Threshold range;
    range.given = true;
    range.text = std::string(text);
    if (text.starts_with('@')) {
        range.inside = true;
        text.remove_prefix(1);
    }
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        // "N": from 0 to N.
        if (!parse_whole_number(text, &range.high)) return false;
        range.has_high = true;
    } else {
        const std::string_view low = text.substr(0, colon);
        const std::string_view high = text.substr(colon + 1);
        if (low == "~") {
            range.has_low = false;
        } else if (!parse_whole_number(low, &range.low)) {
            return false;
        }
        if (!high.empty()) {
            if (!parse_whole_number(high, &range.high)) return false;
            range.has_high = true;
        }
    }
    if (range.has_low && range.has_high && range.low > range.high) return false;
    *threshold = range;
    return true;
}

bool threshold_reached(const Threshold& threshold, std::int64_t value)
{
    if (!threshold.given) return false;
    // Both ends belong to the range: "2:5" is quiet at 5 and alerts at 6, "@2:5" the other way
    // round.
    const bool within = (!threshold.has_low || value >= threshold.low) && (!threshold.has_high || value <= threshold.high);
    return threshold.inside ? within : !within;
}

}  // namespace arcinspect
