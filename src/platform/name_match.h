// A shell pattern matcher with fnmatch(3)'s meaning when it is given no
// flags, for a C library that has no fnmatch (MinGW): "*" matches any run
// of bytes and "?" any one byte, "/" and a leading "." included; "[...]" a
// set of bytes, with ranges, classes such as "[:digit:]" (the C locale's),
// "!" or "^" first to negate it, and "]" first to include it; "\" makes
// the next byte stand for itself. A pattern whose
// "[" has no closing "]" matches that "[" as itself. Bytes are compared as
// they are, case-sensitively.
#pragma once

namespace arcinspect {

bool name_match(const char* pattern, const char* name);

}  // namespace arcinspect
