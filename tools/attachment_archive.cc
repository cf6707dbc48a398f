#include "tools/attachment_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include "extract/archive_file.h"

unzFile open_archive_in_file(const std::string& path, uint64_t start, uint64_t length) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd == -1) return nullptr;
  // The handle reads through a descriptor of its own.
  unzFile handle = open_archive_file(ArchiveSource{path, fd, start, length}).handle;
  close(fd);
  return handle;
}
