// How names and header texts, which may hold any byte, are written in each
// output format so that a result stays one line and the format stays valid.
#pragma once

#include <string>
#include <string_view>

namespace arcinspect {

// For the text and Nagios formats: "\" as "\\", line feed, tab and carriage
// return as "\n", "\t" and "\r", every other C0 control byte and DEL as
// "\xHH" (lower-case hex), each byte that is not part of valid UTF-8 as
// "\xHH", and the C1 controls U+0080 to U+009F as "\u0080" and so on. For
// Nagios also "|", which ends a plugin's text there, as "\x7c".
enum class EscapeFor { text, nagios };
void append_escaped(std::string& out, std::string_view bytes, EscapeFor format);

// A JSON string (RFC 8259), quotes included, of text that is valid UTF-8,
// each byte that is not written as U+FFFD. Gives whether every byte was
// valid.
bool append_json_string(std::string& out, std::string_view bytes);

// A Prometheus label value between its quotes: "\", '"' and line feed
// escaped as the text format allows, and each byte that is not part of
// valid UTF-8 as the text "\xHH" (so "\\xHH" in the file), as the
// textfile collector takes no other escape and no invalid UTF-8.
void append_label_value(std::string& out, std::string_view bytes);

// Standard base64 with padding.
void append_base64(std::string& out, std::string_view bytes);

// The length of the valid UTF-8 sequence at the start of `bytes`, or 0 when
// its first byte begins none (overlong forms, surrogates and code points
// past U+10FFFF are not valid).
std::size_t utf8_sequence_length(std::string_view bytes);

}  // namespace arcinspect
