// The thin layer between the tool and the operating system: everything that
// opens, reads, sizes, writes or closes a descriptor, or sets up the
// process's signals and standard descriptors, goes through here. It reports
// what it finds and decides nothing: how output is buffered, and what a
// failed write means, is for the rooms above. Failures return -1 with errno
// set, as the system does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace arcinspect {

inline constexpr int platform_stdout_fd = 1;
inline constexpr int platform_stderr_fd = 2;

// Makes a write that the system refuses (a pipe whose reader has gone, a
// file grown to the process's size limit) fail with an error instead of
// ending the process by a signal.
void platform_ignore_write_signals();

// Opens the null device on each of the standard descriptors 0, 1 and 2 that
// is closed, so that no archive is ever opened on one of them and no output
// is ever written into an archive's descriptor.
void platform_reserve_standard_descriptors();

// Opens an existing file for reading only: never created or truncated, its
// bytes delivered exactly as stored. Returns a descriptor above the standard
// ones, or -1. A file that the system opens on a closed standard descriptor
// (one the null device could not fill) is moved above them first; if even
// that fails, it is closed again and the move's error is the open's.
int platform_open_read(const char* path);

// One read request of up to `count` bytes. Returns the bytes delivered, or -1.
std::ptrdiff_t platform_read(int fd, void* buffer, std::size_t count);

// The open file's size in bytes (64-bit, so files over 4 GiB are seen
// whole). Returns 0, or -1.
int platform_file_size(int fd, std::uint64_t* size);

// Closes the descriptor; its result is of no use to the caller.
void platform_close(int fd);

// What the platform shows of standard output, as it is: the stream makes
// its own choice from these (src/output/buffering.h).
struct StdoutFacts {
    // A terminal: on POSIX a character device that isatty() takes; on
    // Windows whatever _isatty() takes, a console or the NUL device.
    bool terminal;
    bool pipe;               // a pipe or a FIFO
    std::size_t block_size;  // the descriptor's preferred block size; 0 where it is not known
    // What the C library shows was set on its stdout before main (stdbuf's
    // setvbuf): its line-buffering flag and its buffer's size, 0 where none
    // is set. Nothing where the C library does not show it.
    bool set_by_line;
    std::size_t set_size;
};

StdoutFacts platform_stdout_facts();

// The platform's own figures.
struct PlatformLimits {
    std::size_t pipe_buf;        // the most bytes a pipe takes whole from one write (PIPE_BUF)
    std::size_t library_buffer;  // the C library's stream buffer: BUFSIZ, 4096 in the Windows C runtime
    bool terminal_unbuffered;    // the C runtime writes a terminal unbuffered (Windows' console)
    bool doubled_line_ends;      // each "\n" goes out as CR LF (Windows)
    bool can_wait_for_room;      // platform_wait_writable can wait (POSIX poll)
};

PlatformLimits platform_limits();

// Consecutive bytes of one write request.
struct OutputPiece {
    const char* data;
    std::size_t size;
};

// The most pieces one write request takes (an error report has four).
inline constexpr std::size_t platform_max_write_pieces = 8;

// One write request of the pieces, from 1 to platform_max_write_pieces, in
// order. Returns the bytes written, which may be fewer than all, or -1.
std::ptrdiff_t platform_write(int fd, const OutputPiece* pieces, std::size_t count);

// Waits, with no time limit, until a write to `fd` would not block.
// Returns 0, or -1. Where the platform cannot wait (can_wait_for_room is
// false) it always fails.
int platform_wait_writable(int fd);

// Does nothing for the given time.
void platform_pause(unsigned milliseconds);

// ---- for arcinspect-check ---------------------------------------------------------

enum class FileKind { regular, directory, fifo, character_device, block_device, socket, other };

struct FileStatus {
    FileKind kind;
    std::int64_t size;      // bytes
    std::int64_t modified;  // seconds since 1970
};

// Opens a file to examine it, read-only, so that neither a FIFO nor a
// device can make the run wait (non-blocking, no controlling terminal),
// and, while `*no_atime` is set, without updating its access time. Where
// the system refuses that (EPERM: the file is another user's), it opens
// plainly instead and clears `*no_atime`, so that the rest of the run asks
// no more. Windows opens plainly. Returns a descriptor above the standard
// ones, or -1.
int platform_open_examine(const char* path, bool* no_atime);

// What the open file is; and the same for a path, following symbolic
// links. Return 0, or -1.
int platform_status(int fd, FileStatus* status);
int platform_status_path(const char* path, FileStatus* status);

// One read request of up to `count` bytes from `offset`, whatever the
// descriptor's position. Returns the bytes delivered, or -1.
std::ptrdiff_t platform_read_at(int fd, void* buffer, std::size_t count, std::uint64_t offset);

// What an entry of a folder is, as the folder itself says (a status query
// only where it says nothing). A symbolic link is `other`: never followed.
enum class EntryKind { regular, directory, other };

// Calls `visit` for each entry of the folder but "." and "..", in the
// order the system gives them, with its name (UTF-8 on Windows). Returns
// 0, or -1 when the folder cannot be opened or read to its end.
using EntryVisitor = void (*)(void* context, const char* name, EntryKind kind);
int platform_list_directory(const char* path, EntryVisitor visit, void* context);

// Whether the name matches the shell pattern as fnmatch(3) without flags
// matches it (case-sensitive; "*" and "?" match any byte, a leading dot
// and "/" too; "[...]" a set; "\" quotes the next byte).
bool platform_name_matches(const char* pattern, const char* name);

// The time of day, in seconds since 1970; and a clock that only runs
// forward, in seconds since some moment, for elapsed times.
std::int64_t platform_time_now();
double platform_clock_seconds();

// A new, empty file of mode 0644 (whatever the umask), beside `target` in
// its folder, named ".NAME.XXXXXX" after the target's NAME; its path goes
// into `path` (`room` bytes). Returns its descriptor, or -1.
int platform_create_beside(const char* target, char* path, std::size_t room);

// Makes what was written to the descriptor durable. Returns 0, or -1.
int platform_sync(int fd);

// Puts the file at `from` in the place of `to`, in one step, replacing
// whatever is there. Returns 0, or -1.
int platform_replace(const char* from, const char* to);

// Removes the file; the result is of no use to the caller.
void platform_remove(const char* path);

}  // namespace arcinspect
