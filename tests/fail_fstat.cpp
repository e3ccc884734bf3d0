// Preloaded into arcinspect by end-to-end tests: makes every status query
// of an archive (any descriptor above the standard ones) fail with the error
// number in ARCINSPECT_TEST_FSTAT_ERRNO, which no real file can be made to
// do. The standard descriptors are still queried for real, so that the
// program sees what its output is connected to.
// Both entry points are defined, so the build-wide 64-bit redirection must
// not fold one into the other here.
#undef _FILE_OFFSET_BITS

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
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
int fstat(int fd, struct stat* status)
{
    return fd <= 2 ? fstatat(fd, "", status, AT_EMPTY_PATH) : fail_status_query();
}
int fstat64(int fd, struct stat64* status)
{
    return fd <= 2 ? fstatat64(fd, "", status, AT_EMPTY_PATH) : fail_status_query();
}
}
