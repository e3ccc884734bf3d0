// The report of one archive file, and the error report that failures use.
#pragma once

#include "output/output.h"

namespace arcinspect {

// Writes an error report on standard error in the perror convention: the
// prefix, ": ", the text of the current errno and a newline; with an empty
// prefix, the text and the newline alone. The report goes out in one write
// request, and errno is the same afterwards, because the next file's report
// may have to carry it.
void report_error(Streams& streams, const char* prefix);

// Reads the header block of the open file `fd` (positioned at its start),
// and writes its report line on standard output, `name` being the argument
// that named the file. Returns 0 when it gave up before the line (short read
// or bad magic) and 1 otherwise. Never closes `fd`.
int inspect_arc(Streams& streams, int fd, const char* name);

}  // namespace arcinspect
