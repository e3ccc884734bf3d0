// Preloaded into arcinspect by end-to-end tests, to make the status query
// say what no real file can be made to say:
// - ARCINSPECT_TEST_FSTAT_ERRNO: every status query of an archive (any
//   descriptor above the standard ones) fails with this error number;
// - ARCINSPECT_TEST_STDOUT_BLKSIZE: standard output reports this preferred
//   block size, as ZFS and NFS report large ones, and some none (0).
// The standard descriptors are otherwise queried for real, so that the
// program sees what its output is connected to.
// Both entry points are defined: the program calls one or the other, as its
// C library and build choose.

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

long setting(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::atol(value) : 0;
}

template <typename Status>
int query(int fd, Status* status, int (*real)(int, const char*, Status*, int))
{
    if (fd > 2) {
        if (const long error = setting("ARCINSPECT_TEST_FSTAT_ERRNO")) {
            errno = static_cast<int>(error);
            return -1;
        }
    }
    const int result = real(fd, "", status, AT_EMPTY_PATH);
    // Set, even to 0: as a file system that reports none.
    if (result == 0 && fd == 1 && std::getenv("ARCINSPECT_TEST_STDOUT_BLKSIZE")) {
        status->st_blksize = setting("ARCINSPECT_TEST_STDOUT_BLKSIZE");
    }
    return result;
}

}  // namespace

extern "C" {
int fstat(int fd, struct stat* status)
{
    return query(fd, status, fstatat);
}
int fstat64(int fd, struct stat64* status)
{
    return query(fd, status, fstatat64);
}
}
