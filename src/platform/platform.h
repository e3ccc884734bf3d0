// The thin layer between the tool and the operating system: everything that
// opens, reads, sizes or closes a file, or sets up the process's signals,
// goes through here. Failures return -1 with errno set, as the system does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace arcinspect {

// Makes a write to a pipe whose reader has gone fail with an error instead
// of ending the process by a signal.
void platform_ignore_broken_pipe();

// Opens an existing file for reading only: never created or truncated, its
// bytes delivered exactly as stored. Returns a descriptor, or -1.
int platform_open_read(const char* path);

// One read request of up to `count` bytes. Returns the bytes delivered, or -1.
std::ptrdiff_t platform_read(int fd, void* buffer, std::size_t count);

// The open file's size in bytes (64-bit, so files over 4 GiB are seen
// whole). Returns 0, or -1.
int platform_file_size(int fd, std::uint64_t* size);

// Closes the descriptor; its result is of no use to the caller.
void platform_close(int fd);

}  // namespace arcinspect
