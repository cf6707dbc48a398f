#include "extract/entry_output.h"

#include <libdeflate.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file_io.h"

namespace {

// False with errno set (0 when the system reported no reason).
bool write_output(OutputFile& out, const char* data, size_t size) {
  out.crc = libdeflate_crc32(out.crc, data, size);
  out.size += size;
  // A check's output, -1, takes nothing.
  if (out.fd != -1 && !write_all(out.fd, data, size)) return false;
  count_unpacked(out.count, size);
  return true;
}

}  // namespace

DirectResult write_block(OutputFile& out, const char* data, size_t size, FILE* messages) {
  if (write_output(out, data, size)) return DirectResult::kWritten;
  report_write_failure(out, messages);
  return DirectResult::kFailed;
}

bool empty_output(OutputFile& out, FILE* messages) {
  if (out.fd != -1 && (ftruncate(out.fd, 0) != 0 || lseek(out.fd, 0, SEEK_SET) != 0)) {
    report_write_failure(out, messages);
    return false;
  }
  out.crc = 0;
  out.size = 0;
  return true;
}

// Read with the thread-safe call: workers may fail at once.
void report_write_failure(OutputFile& out, FILE* messages) {
  out.write_error = errno != 0 ? errno : EIO;
  char text[256];
  std::fprintf(messages, "%s\n",
               errno != 0 ? strerror_r(errno, text, sizeof text)
                          : "error in writing extracted file");
}
