// A Nagios threshold in the Monitoring Plugins guidelines' range format,
// on the number of files with findings:
//   N      alert when below 0 or above N
//   N:     alert when below N
//   ~:N    alert when above N
//   N:M    alert when below N or above M
//   @N:M   alert when from N to M (also @N, @N:, @~:N)
// N and M are whole numbers; ~ stands for minus infinity.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace arcinspect {

struct Threshold {
    bool given = false;
    std::string text;  // as given, for the performance data
    bool inside = false;  // "@": alert inside the range, not outside
    bool has_low = true;
    std::int64_t low = 0;
    bool has_high = false;
    std::int64_t high = 0;
};

// Reads a whole number, with its sign, and nothing else; false when the
// text is none or it is past 64 bits.
bool parse_whole_number(std::string_view text, std::int64_t* value);

// Reads a range; false when it is not one (or its start lies past its end).
bool parse_threshold(std::string_view text, Threshold* threshold);

// Whether `value` alerts against the threshold; never when none was given.
bool threshold_reached(const Threshold& threshold, std::int64_t value);

}  // namespace arcinspect
