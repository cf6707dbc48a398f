#include "extract/archive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/file_io.h"

// Large enough to hold the headers of a thousand small entries, or a run
// of the library's 16 KB reads of one entry's data.
constexpr size_t kWindowSize = 128 * 1024;

struct ArchiveWindow {
  ZPOS64_T start = 0;
  size_t length = 0;
  unsigned char bytes[kWindowSize];
};

struct ArchiveStream {
  int fd = -1;
  ZPOS64_T base = 0;  // where the archive starts in the file
  ZPOS64_T size = 0;
  ZPOS64_T position = 0;
  int error = 0;
  ArchiveWindow windows[2];
  int recent = 0;  // the window read last; the other is refilled first
};

namespace {

// The window holding position, refilled when neither does; null at the end
// of the file or on a read error.
const ArchiveWindow* window_at(ArchiveStream& stream, ZPOS64_T position) {
  for (int i = 0; i < 2; ++i) {
    const ArchiveWindow& window = stream.windows[i];
    if (position >= window.start && position < window.start + window.length) {
      stream.recent = i;
      return &window;
    }
  }
  if (position >= stream.size) return nullptr;
  int refill = 1 - stream.recent;
  ArchiveWindow& window = stream.windows[refill];
  // The library looks for the end records backwards from the end, a
  // kilobyte at a time: a window ending with the file serves all of that.
  ZPOS64_T start = position;
  if (stream.size - position < kWindowSize) {
    start = stream.size > kWindowSize ? stream.size - kWindowSize : 0;
  }
  ssize_t count = read_at(stream.fd, window.bytes,
                          static_cast<size_t>(std::min<ZPOS64_T>(kWindowSize, stream.size - start)),
                          stream.base + start);
  window.start = start;
  window.length = count > 0 ? static_cast<size_t>(count) : 0;
  if (count < 0) stream.error = errno;
  if (count <= 0 || position >= window.start + window.length) return nullptr;
  stream.recent = refill;
  return &window;
}

// The library's path is the ArchiveSource; the opaque pointer of the
// functions is the ArchiveFile to fill in.
voidpf open_stream(voidpf opened, const void* path, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  const ArchiveSource& source = *static_cast<const ArchiveSource*>(path);
  bool in_open_file = source.fd != -1;
  int fd = in_open_file ? fcntl(source.fd, F_DUPFD_CLOEXEC, 0)
                        : open(source.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd == -1) return nullptr;
  struct stat status;
  ArchiveStream* stream = fstat(fd, &status) == 0 ? new (std::nothrow) ArchiveStream : nullptr;
  if (stream == nullptr) {
    close(fd);
    return nullptr;
  }
  stream->fd = fd;
  stream->base = in_open_file ? source.offset : 0;
  stream->size = in_open_file ? source.size : static_cast<ZPOS64_T>(status.st_size);
  ArchiveFile& file = *static_cast<ArchiveFile*>(opened);
  file.span = {fd, stream->base, stream->size};
  file.stream = stream;
  return stream;
}

uLong read_stream(voidpf, voidpf opaque_stream, void* buffer, uLong size) {
  ArchiveStream& stream = *static_cast<ArchiveStream*>(opaque_stream);
  unsigned char* out = static_cast<unsigned char*>(buffer);
  // The library reads its headers a byte at a time, mostly from the window
  // read last (a position before its start wraps to beyond its length).
  const ArchiveWindow& recent = stream.windows[stream.recent];
  if (size == 1 && stream.position - recent.start < recent.length) {
    *out = recent.bytes[stream.position++ - recent.start];
    return 1;
  }
  uLong total = 0;
  while (total < size) {
    if (size - total >= kWindowSize) {
      if (stream.position >= stream.size) break;
      size_t wanted = static_cast<size_t>(std::min<ZPOS64_T>(size - total,
                                                              stream.size - stream.position));
      ssize_t count = read_at(stream.fd, out + total, wanted, stream.base + stream.position);
      if (count < 0) stream.error = errno;
      if (count > 0) {
        total += static_cast<uLong>(count);
        stream.position += static_cast<ZPOS64_T>(count);
      }
      break;
    }
    const ArchiveWindow* window = window_at(stream, stream.position);
    if (window == nullptr) break;
    size_t offset = static_cast<size_t>(stream.position - window->start);
    size_t count = window->length - offset;
    if (count > size - total) count = size - total;
    std::memcpy(out + total, window->bytes + offset, count);
    total += count;
    stream.position += count;
  }
  return total;
}

uLong write_stream(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T tell_stream(voidpf, voidpf opaque_stream) {
  return static_cast<ArchiveStream*>(opaque_stream)->position;
}

long seek_stream(voidpf, voidpf opaque_stream, ZPOS64_T offset, int origin) {
  ArchiveStream& stream = *static_cast<ArchiveStream*>(opaque_stream);
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: stream.position = offset; return 0;
    case ZLIB_FILEFUNC_SEEK_CUR: stream.position += offset; return 0;
    case ZLIB_FILEFUNC_SEEK_END: stream.position = stream.size + offset; return 0;
    default: return -1;
  }
}

int close_stream(voidpf, voidpf opaque_stream) {
  ArchiveStream* stream = static_cast<ArchiveStream*>(opaque_stream);
  int result = close(stream->fd);
  delete stream;
  return result;
}

int stream_error(voidpf, voidpf opaque_stream) {
  return static_cast<ArchiveStream*>(opaque_stream)->error;
}

}  // namespace

bool read_archive_bytes(const ArchiveSpan& span, char* buffer, size_t size, uint64_t offset) {
  if (offset > span.size || size > span.size - offset) return false;
  return read_at(span.fd, buffer, size, static_cast<int64_t>(span.base + offset)) ==
         static_cast<ssize_t>(size);
}

bool read_archive_bytes(const ArchiveFile& file, char* buffer, size_t size, uint64_t offset) {
  const ArchiveSpan& span = file.span;
  if (offset > span.size || size > span.size - offset) return false;
  for (const ArchiveWindow& window : file.stream->windows) {
    if (offset >= window.start && offset - window.start + size <= window.length) {
      std::memcpy(buffer, window.bytes + (offset - window.start), size);
      return true;
    }
  }
  return read_archive_bytes(span, buffer, size, offset);
}

ArchiveFile open_archive_file(const ArchiveSource& source) {
  ArchiveFile archive;
  zlib_filefunc64_def functions = {open_stream, read_stream, write_stream, tell_stream,
                                   seek_stream, close_stream, stream_error, &archive};
  archive.handle = unzOpen2_64(&source, &functions);
  if (archive.handle == nullptr) archive = ArchiveFile();
  return archive;
}
