// The POSIX layer's calls that arcinspect-check alone makes: examining a
// file without waiting or touching it, walking folders, matching names,
// clocks, and replacing a file in one step. Apart from platform_posix.cpp,
// so that arcinspect links none of them.
#include "platform/platform.h"
#include "platform/posix_descriptors.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

// Offsets and sizes are 64-bit in every build, as in platform_posix.cpp.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

namespace arcinspect {
namespace {

FileKind kind_of(mode_t mode)
{
    if (S_ISREG(mode)) return FileKind::regular;
    if (S_ISDIR(mode)) return FileKind::directory;
    if (S_ISFIFO(mode)) return FileKind::fifo;
    if (S_ISCHR(mode)) return FileKind::character_device;
    if (S_ISBLK(mode)) return FileKind::block_device;
    if (S_ISSOCK(mode)) return FileKind::socket;
    // Only a type that none of the tests above takes, such as a symbolic link's own mode, ends
    // here.
    return FileKind::other;
}

// Shared by the descriptor and the path query, so that both report a file alike. The time is cut
// to whole seconds.
void fill_status(const struct stat& from, FileStatus* status)
{
    status->kind = kind_of(from.st_mode);
    status->size = static_cast<std::int64_t>(from.st_size);
    status->modified = static_cast<std::int64_t>(from.st_mtime);
}

}  // namespace

int platform_open_examine(const char* path, bool* no_atime)
{
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait for one; without O_NOCTTY,
    // opening a terminal could make it the process's controlling one.
    constexpr int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
#ifdef O_NOATIME
    if (*no_atime) {
        const int fd = ::open(path, flags | O_NOATIME);
        // Success and every error but EPERM end here: a missing file, say, would fail the same way
        // without the flag. A failed open's -1 passes through unchanged, errno included.
        if (fd >= 0 || errno != EPERM) return posix_above_standard_descriptors(fd);
        *no_atime = false;
    }
#else
    *no_atime = false;
#endif
    return posix_above_standard_descriptors(::open(path, flags));
}

int platform_status(int fd, FileStatus* status)
{
    struct stat from;
    if (::fstat(fd, &from) != 0) return -1;
    fill_status(from, status);
    return 0;
}

int platform_status_path(const char* path, FileStatus* status)
{
    struct stat from;
    // stat() follows links, so a dangling one fails here; on failure `*status` is left as it was.
    if (::stat(path, &from) != 0) return -1;
    fill_status(from, status);
    return 0;
}

std::ptrdiff_t platform_read_at(int fd, void* buffer, std::size_t count, std::uint64_t offset)
{
    // pread() leaves the descriptor's own position alone, so these reads do not disturb a
    // sequential platform_read. It may deliver fewer bytes than asked, and 0 at the end of the
    // file.
    return ::pread(fd, buffer, count, static_cast<off_t>(offset));
}

int platform_list_directory(const char* path, EntryVisitor visit, void* context)
{
    DIR* const folder = ::opendir(path);
    if (!folder) return -1;
    int error = 0;
    for (;;) {
        // readdir() returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared on each round because the visitor or fstatat() may have left a value in
        // it.
        errno = 0;
        const dirent* const entry = ::readdir(folder);
        if (!entry) {
            error = errno;
            break;
        }
        const char* const name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        // Stays so for symbolic links, devices and the like, and for an entry whose status query
        // below fails, for instance because it has just been removed.
        EntryKind kind = EntryKind::other;
        if (entry->d_type == DT_REG) {
            kind = EntryKind::regular;
        } else if (entry->d_type == DT_DIR) {
            kind = EntryKind::directory;
        } else if (entry->d_type == DT_UNKNOWN) {
            // The file system does not say (some network and older ones do
            // not): ask, without following a symbolic link.
            struct stat status;
            if (::fstatat(::dirfd(folder), name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
                kind = S_ISREG(status.st_mode) ? EntryKind::regular
                       : S_ISDIR(status.st_mode) ? EntryKind::directory
                                                 : EntryKind::other;
            }
        }
        // The name lies in readdir()'s own storage, which the next round may overwrite: a visitor
        // that keeps it must copy it.
        visit(context, name, kind);
    }
    ::closedir(folder);
    // Set again only after closedir(), which may change errno. Entries read before the error have
    // already been visited, so -1 can follow a partial listing.
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

bool platform_name_matches(const char* pattern, const char* name)
{
    // Any result but 0 counts as no match, an error of fnmatch() itself included.
    return ::fnmatch(pattern, name, 0) == 0;
}

std::int64_t platform_time_now()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec);
}

double platform_clock_seconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int platform_create_beside(const char* target, char* path, std::size_t room)
{
    // FOLDER/.NAME.XXXXXX, NAME being what follows the last "/".
    const char* const slash = std::strrchr(target, '/');
    // For "out/report.txt" the folder is "out/", its slash included, and the name becomes
    // "out/.report.txt.XXXXXX". Without a slash the folder is empty and the file lands in the
    // current one.
    const std::string_view folder(target, slash ? static_cast<std::size_t>(slash - target + 1) : 0);
    const std::string name = std::string(folder) + "." + (slash ? slash + 1 : target) + ".XXXXXX";
    // Equal is already too long, as the closing zero needs a byte: the 22 characters of that
    // example need a `room` of 23.
    if (name.size() >= room) {
        errno = ENAMETOOLONG;
        return -1;
    }
    name.copy(path, name.size());
    path[name.size()] = '\0';
    // Overwrites the X's in `path` itself, which is how the caller learns the final name; a name
    // already in use is not opened but another one tried.
    const int fd = ::mkostemp(path, O_CLOEXEC);
    if (fd < 0) return -1;
    // mkostemp makes it 0600; the file replaces one that others read.
    if (::fchmod(fd, 0644) != 0) {
        // The cleanup calls may change errno, and the caller is to see why fchmod() failed.
        const int error = errno;
        ::close(fd);
        ::unlink(path);
        errno = error;
        return -1;
    }
    return posix_above_standard_descriptors(fd);
}

int platform_sync(int fd)
{
    return ::fsync(fd);
}

int platform_replace(const char* from, const char* to)
{
    // Both paths must be on one file system, or rename() fails with EXDEV; a file made by
    // platform_create_beside is in its target's folder for this.
    return ::rename(from, to);
}

void platform_remove(const char* path)
{
    ::unlink(path);
}

}  // namespace arcinspect
