// Shared by the POSIX layer's files: keeping archives off the standard
// descriptors.
#pragma once

namespace arcinspect {

// A file that the system opened on a standard descriptor (one that was
// closed and that no null device could take) moves above them, where no
// output can reach it; if even that fails, it is closed again, and the
// move's error is the open's. Any other descriptor, or -1, is given back
// as it is.
int posix_above_standard_descriptors(int fd);

}  // namespace arcinspect
