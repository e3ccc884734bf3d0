// The Windows layer's calls that arcinspect-check alone makes, apart from
// platform_windows.cpp so that arcinspect links none of them.
#include "platform/platform.h"
#include "platform/name_match.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <string>
#include <sys/stat.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace arcinspect {

namespace {

// Only the type bits count, the permission bits being masked off. Block devices and sockets have
// no case here, so this layer never reports those kinds.
FileKind kind_of(unsigned short mode)
{
    switch (mode & _S_IFMT) {
    case _S_IFREG: return FileKind::regular;
    case _S_IFDIR: return FileKind::directory;
    case _S_IFIFO: return FileKind::fifo;
    case _S_IFCHR: return FileKind::character_device;
    default: return FileKind::other;
    }
}

void fill_status(const struct _stat64& from, FileStatus* status)
{
    status->kind = kind_of(from.st_mode);
    status->size = static_cast<std::int64_t>(from.st_size);
    status->modified = static_cast<std::int64_t>(from.st_mtime);
}

// A path in UTF-8 as Windows' wide calls take it; empty where it is no
// UTF-8.
std::wstring wide(const char* text)
{
    // This first call only measures. The length includes the closing zero: "abc" gives 4, and the
    // result is cut back to 3 at the end. MB_ERR_INVALID_CHARS makes malformed UTF-8 fail instead
    // of being replaced.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (length <= 0) return {};
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, result.data(), length);
    result.resize(static_cast<std::size_t>(length - 1));
    return result;
}

// The way back, for names that Windows hands out. With no flags set, an unpaired surrogate does
// not fail but becomes the replacement character, so such a name does not convert back to the same
// file.
std::string utf8(const wchar_t* text)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), length, nullptr, nullptr);
    result.resize(static_cast<std::size_t>(length - 1));
    return result;
}

// errno for the last failure of a Windows call.
int errno_of_last_error()
{
    // Must run before any other Windows call that could overwrite the thread's last error.
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_DISK_FULL: return ENOSPC;
    default: return EIO;
    }
}

}  // namespace

// No way to keep the access time here: NTFS's own setting decides.
int platform_open_examine(const char* path, bool* no_atime)
{
    *no_atime = false;
    return platform_open_read(path);
}

int platform_status(int fd, FileStatus* status)
{
    struct _stat64 from;
    if (_fstat64(fd, &from) != 0) return -1;
    fill_status(from, status);
    return 0;
}

int platform_status_path(const char* path, FileStatus* status)
{
    struct _stat64 from;
    if (_stat64(path, &from) != 0) return -1;
    fill_status(from, status);
    return 0;
}

std::ptrdiff_t platform_read_at(int fd, void* buffer, std::size_t count, std::uint64_t offset)
{
    // Unlike POSIX pread(), this moves the descriptor's position: a later platform_read goes on
    // after these bytes, and two threads must not read one descriptor this way at once.
    if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return -1;
    return _read(fd, buffer, static_cast<unsigned int>(count));
}

// A symbolic link or a junction is a reparse point: never followed.
int platform_list_directory(const char* path, EntryVisitor visit, void* context)
{
    std::wstring pattern = wide(path);
    // wide() returns an empty string for an empty path as well as for malformed UTF-8; the second
    // test tells them apart.
    if (pattern.empty() && *path != '\0') {
        errno = ENOENT;
        return -1;
    }
    // The search takes a pattern, not a folder: "C:/logs" needs a separator before the "*", while
    // "C:/logs/" already has one. An empty path gets none, so that it lists the current folder and
    // not the drive's root.
    if (!pattern.empty() && pattern.back() != L'/' && pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW entry;
    const HANDLE found = FindFirstFileW(pattern.c_str(), &entry);
    if (found == INVALID_HANDLE_VALUE) {
        errno = errno_of_last_error();
        return -1;
    }
    int error = 0;
    do {
        // In a do-while loop `continue` goes to the condition, so the next entry is still fetched.
        if (std::wcscmp(entry.cFileName, L".") == 0 || std::wcscmp(entry.cFileName, L"..") == 0) continue;
        const DWORD attributes = entry.dwFileAttributes;
        // The reparse bit is tested first because a junction, or a link to a folder, carries the
        // directory bit too and would otherwise be taken for a folder to walk.
        const EntryKind kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::other
                               : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? EntryKind::directory
                                                                           : EntryKind::regular;
        // The converted name is a temporary that ends with this statement, so a visitor that keeps
        // it must copy it.
        visit(context, utf8(entry.cFileName).c_str(), kind);
    } while (FindNextFileW(found, &entry));
    // FindNextFileW returns false at the end and on failure alike. The reason is read before
    // FindClose, which could replace it.
    if (GetLastError() != ERROR_NO_MORE_FILES) error = errno_of_last_error();
    FindClose(found);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

// MinGW has no fnmatch; PathMatchSpec ignores case.
bool platform_name_matches(const char* pattern, const char* name)
{
    return name_match(pattern, name);
}

std::int64_t platform_time_now()
{
    return static_cast<std::int64_t>(_time64(nullptr));
}

double platform_clock_seconds()
{
    // The tick count moves in steps of some 10 to 16 milliseconds, so a short span can measure as
    // 0.
    return static_cast<double>(GetTickCount64()) / 1000.0;
}

int platform_create_beside(const char* target, char* path, std::size_t room)
{
    const char* slash = std::strrchr(target, '/');
    const char* backslash = std::strrchr(target, '\\');
    // The later of the two separators ends the folder: in "a/b\c.txt" the backslash at 3 beats the
    // slash at 1, and the folder is the first 4 characters.
    if (!slash || (backslash && backslash > slash)) slash = backslash;
    const int folder = slash ? static_cast<int>(slash - target + 1) : 0;
    // Names tried one after the other until one is new.
    const unsigned seed = static_cast<unsigned>(GetTickCount64()) ^ static_cast<unsigned>(GetCurrentProcessId());
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        // The suffix is six hexadecimal digits: a seed of 16 gives 000010, then 16 + 7919 = 7935,
        // which is 001EFF. A hundred such steps stay far below 24 bits, so no name is tried twice.
        const int length = std::snprintf(path, room, "%.*s.%s.%06X", folder, target, slash ? slash + 1 : target,
                                         (seed + attempt * 7919u) & 0xFFFFFFu);
        // snprintf() returns the length the whole name needs, without its closing zero, so a
        // length equal to `room` means that it was cut.
        if (length < 0 || static_cast<std::size_t>(length) >= room) {
            errno = ENAMETOOLONG;
            return -1;
        }
        int fd = -1;
        // _O_EXCL makes the check and the creation one step, so two runs that arrive at the same
        // name cannot both get it.
        if (_sopen_s(&fd, path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE) == 0) {
            return fd;
        }
        // Only a taken name is worth another try; a missing folder, for one, would refuse them
        // all.
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

int platform_sync(int fd)
{
    return _commit(fd);
}

int platform_replace(const char* from, const char* to)
{
    // Without MOVEFILE_REPLACE_EXISTING an existing `to` would make the move fail. Copying is not
    // allowed for, so a move to another volume fails; write-through holds the return until the
    // move has reached the disk.
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return 0;
    }
    errno = errno_of_last_error();
    return -1;
}

void platform_remove(const char* path)
{
    _unlink(path);
}

}  // namespace arcinspect
