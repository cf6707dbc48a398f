/*
 * Creates output files that have no directory entry while they are filled, and names them only
 * once they are complete. NewFile tries a nameless file first and falls back to a temporary name
 * beside the target; an empty temp_path_ records which it was and decides how put_into_place and
 * the destructor act. A nameless file goes through link_into_place, a named one through a plain
 * rename.
 */
#include "tools/nameless_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/generator_messages.h"

int open_nameless_file(const std::string& dir) {
  return open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

int open_scratch_file(const std::string& dir, FILE* messages) {
  int fd = open_nameless_file(dir);
  if (fd >= 0) return fd;
  // mkostemp overwrites the six X's inside this string, so path holds the real name when unlink
  // needs it.
  std::string path = dir + "/.vevo_daver_adu_XXXXXX";
  fd = mkostemp(&path[0], O_CLOEXEC);
  if (fd < 0) {
    report_failure(messages,
                   "cannot create a scratch file in " + dir + ": " + std::strerror(errno));
    return -1;
  }
  unlink(path.c_str());
  return fd;
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A file can be linked only to a name that is free, so it gets a name of
// its own first, for the moment it takes to rename it over path.
bool link_into_place(int fd, const std::string& path, FILE* messages) {
  // linkat refuses a name that exists, so a file left under this process number is removed first.
  std::string staged = path + ".tmp" + std::to_string(getpid());
  unlink(staged.c_str());
  // The /proc path is a symbolic link; without AT_SYMLINK_FOLLOW, linkat would try to link that
  // link and not the open file.
  if (linkat(AT_FDCWD, descriptor_path(fd).c_str(), AT_FDCWD, staged.c_str(), AT_SYMLINK_FOLLOW) !=
      0) {
    return report_failure(messages, "cannot write " + path + ": " + std::strerror(errno));
  }
  if (std::rename(staged.c_str(), path.c_str()) != 0) {
    report_failure(messages, "cannot rename into " + path + ": " + std::strerror(errno));
    unlink(staged.c_str());
    return false;
  }
  return true;
}

NewFile::NewFile(const std::string& path, FILE* messages) : path_(path) {
  // Hard links and renames cannot cross file systems, so the file starts in the target's own
  // directory.
  fd_ = open_nameless_file(directory_of(path));
  if (fd_ < 0) {
    temp_path_ = path + ".tmpXXXXXX";
    fd_ = mkostemp(&temp_path_[0], O_CLOEXEC);
  }
  if (fd_ < 0) {
    // No file was made, so the destructor must find no name to unlink.
    temp_path_.clear();
    report_failure(messages, system_error("cannot create a file beside", path));
  }
}

NewFile::~NewFile() {
  if (fd_ >= 0) close(fd_);
  if (!placed_ && !temp_path_.empty()) unlink(temp_path_.c_str());
}

bool NewFile::put_into_place(FILE* messages) {
  if (temp_path_.empty()) {
    placed_ = link_into_place(fd_, path_, messages);
  } else {
    placed_ = std::rename(temp_path_.c_str(), path_.c_str()) == 0;
    if (!placed_) report_failure(messages, system_error("cannot rename into", path_));
  }
  return placed_;
}

// Cuts at the last slash: "a/b" gives "a", "b" gives "." and "/b" gives "/", where a plain cut
// would leave an empty string.
std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
