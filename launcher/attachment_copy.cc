#include "launcher/attachment_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/file_io.h"

namespace {

// Used only where the kernel does not copy; large enough to keep the
// syscalls few.
constexpr size_t kCopyBufferSize = 64 * 1024;
constexpr char kArchiveFileName[] = "/archive.zip";

bool is_the_package(const std::string& path, int package_fd) {
  struct stat there, package;
  return lstat(path.c_str(), &there) == 0 && fstat(package_fd, &package) == 0 &&
         there.st_dev == package.st_dev && there.st_ino == package.st_ino;
}

// Always a new file of the launcher's own. In a shared staging directory
// anyone could plant archive.zip: a link or a hard link would have a
// launcher run by root write over what it points at, a FIFO would block the
// run. Whatever stands there goes first (a directory stays, and the create
// fails); one planted again in between makes the create fail. The one
// thing never removed is the package being run, should it bear that name.
int create_archive_file(const std::string& archive_path, int package_fd) {
  if (is_the_package(archive_path, package_fd)) return -1;
  unlink(archive_path.c_str());
  // Open for reading too: the run reads back what it wrote through this
  // descriptor, never by the name, which someone may have swapped since.
  return open(archive_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// Copies up to length bytes from position start of the package. Returns the
// count copied, or -1 after a failed write. The kernel copies while it can;
// whatever it leaves (no support across these file systems, a failed write,
// the package's end) goes through the plain loop, whose outcome counts.
int64_t copy_bytes(int package_fd, uint32_t start, int archive_fd, uint32_t length) {
  uint64_t copied = 0;
  while (copied < length) {
    loff_t from = static_cast<loff_t>(start + copied);
    ssize_t n = copy_file_range(package_fd, &from, archive_fd, nullptr, length - copied, 0);
    if (n <= 0) break;
    copied += static_cast<uint64_t>(n);
  }
  char buffer[kCopyBufferSize];
  while (copied < length) {
    size_t wanted = std::min<uint64_t>(length - copied, sizeof buffer);
    ssize_t n = read_at(package_fd, buffer, wanted, static_cast<int64_t>(start + copied));
    if (n <= 0) break;
    if (!write_all(archive_fd, buffer, static_cast<size_t>(n))) return -1;
    copied += static_cast<uint64_t>(n);
  }
  return static_cast<int64_t>(copied);
}

}  // namespace

void AttachmentCopy::Copying::operator()() {
  copied = copy_bytes(package_fd, trailer.attachment_start, archive_fd, trailer.attachment_length);
  // A file system may report a failed write only at a close, of any
  // descriptor on the file; a copy of it is closed for that.
  int closed_fd = fcntl(archive_fd, F_DUPFD_CLOEXEC, 0);
  if ((closed_fd == -1 || close(closed_fd) != 0) && copied >= 0) copied = -1;
}

AttachmentCopy::~AttachmentCopy() {
  thread_.join();
  if (copying_.archive_fd != -1) close(copying_.archive_fd);
}

bool AttachmentCopy::start(const std::string& staging_dir, CopiedArchive& archive,
                           FILE* messages) {
  archive.path = staging_dir + kArchiveFileName;
  copying_.archive_fd = create_archive_file(archive.path, copying_.package_fd);
  if (copying_.archive_fd < 0) {
    std::fprintf(messages, "-E- Failed to open file %s\n", archive.path.c_str());
    return false;
  }
  // From here on the file exists and is the caller's to remove.
  archive.written = true;
  if (!thread_.start(copying_)) copying_();
  return true;
}

PackageReadResult AttachmentCopy::finish(const CopiedArchive& archive, FILE* messages) {
  thread_.join();
  if (copying_.copied < 0) {
    std::fprintf(messages, "-E- Failed to write on file %s, might be out of space\n",
                 archive.path.c_str());
    return PackageReadResult::kArchiveNotWritten;
  }
  if (static_cast<uint64_t>(copying_.copied) < copying_.trailer.attachment_length) {
    return PackageReadResult::kAttachmentShort;
  }
  return PackageReadResult::kRead;
}
