/*
 * Both writers pass one retry loop a small callback around write or pwrite, and the loop moves
 * through the data until all of it is out or a call fails. read_at has a loop of its own, because
 * the end of the file is a result there and not an error.
 */
#include "base/file_io.h"

#include <unistd.h>

#include <cerrno>

namespace {

// The one loop both writes share; write_some(data, size, done) writes some
// of data, done bytes into the whole.
template <typename WriteSome>
bool write_whole(const void* data, size_t size, WriteSome write_some) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    // A write that returns 0 leaves errno as it was, so an older error would otherwise pass for
    // this one's reason.
    errno = 0;
    ssize_t written = write_some(bytes + done, size - done, done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

bool write_all(int fd, const void* data, size_t size) {
  return write_whole(data, size, [fd](const char* bytes, size_t count, size_t) {
    return write(fd, bytes, count);
  });
}

bool write_all_at(int fd, const void* data, size_t size, int64_t offset) {
  return write_whole(data, size, [fd, offset](const char* bytes, size_t count, size_t done) {
    // pwrite does not move the descriptor's offset, so done has to: with offset 100 and 30 bytes
    // written, the next call starts at 130.
    return pwrite(fd, bytes, count, static_cast<off_t>(offset + static_cast<int64_t>(done)));
  });
}

ssize_t read_at(int fd, void* buffer, size_t size, int64_t offset) {
  char* bytes = static_cast<char*>(buffer);
  size_t total = 0;
  while (total < size) {
    ssize_t count = pread(fd, bytes + total, size - total,
                          static_cast<off_t>(offset + static_cast<int64_t>(total)));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return -1;
    if (count == 0) break;
    total += static_cast<size_t>(count);
  }
  return static_cast<ssize_t>(total);
}
