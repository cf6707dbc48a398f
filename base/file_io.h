// Whole reads and writes on a descriptor: the system may move fewer bytes
// than asked at a time, and a signal may interrupt it before any.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Writes all size bytes at the descriptor's offset. False with errno set by
// the write that failed (0 when the system wrote nothing and gave no reason).
bool write_all(int fd, const void* data, size_t size);

// Writes all size bytes at offset, leaving the descriptor's offset alone;
// false as write_all.
bool write_all_at(int fd, const void* data, size_t size, int64_t offset);

// Whether two stat results are one file: the same device and inode.
inline bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Reads at offset until size bytes or the end of the file, leaving the
// descriptor's offset alone: the count read, or -1 with errno set.
ssize_t read_at(int fd, void* buffer, size_t size, int64_t offset);
