// Preloaded into arcinspect by one end-to-end test: makes every status query
// fail with the error number in ARCINSPECT_TEST_FSTAT_ERRNO, which no real
// file can be made to do.
// Both entry points are defined, so the build-wide 64-bit redirection must
// not fold one into the other here.
#undef _FILE_OFFSET_BITS

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace {

int fail_status_query()
{
    const char* value = std::getenv("ARCINSPECT_TEST_FSTAT_ERRNO");
    errno = value ? std::atoi(value) : EIO;
    return -1;
}

}  // namespace

extern "C" {
int fstat(int, struct stat*) { return fail_status_query(); }
int fstat64(int, struct stat64*) { return fail_status_query(); }
}
