#include "launcher/replacement_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/file_io.h"

namespace {

// Whether target is the directory open as dir_fd or one above it. The walk
// goes up through "..", on the file system itself, so that no link in a path
// text can mislead it. Closes dir_fd.
bool directory_lies_within(int dir_fd, const struct stat& target) {
  struct stat here;
  struct stat below = {};
  bool within = false;
  bool at_start = true;
  while (fstat(dir_fd, &here) == 0) {
    within = same_file(here, target);
    // The root is its own parent.
    if (within || (!at_start && same_file(here, below))) break;
    int parent_fd = openat(dir_fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd == -1) break;
    close(dir_fd);
    dir_fd = parent_fd;
    below = here;
    at_start = false;
  }
  close(dir_fd);
  return within;
}

bool caller_dir_lies_within(const std::string& caller_dir, const struct stat& target) {
  int dir_fd = open(caller_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return dir_fd != -1 && directory_lies_within(dir_fd, target);
}

// The package lies where its resolved path says only when the file found
// there is the one open; an unlinked or memory-only package lies nowhere.
bool package_lies_within(const struct stat& package, const std::string& self_path,
                         const struct stat& target) {
  char resolved[PATH_MAX];
  if (realpath(self_path.c_str(), resolved) == nullptr) return false;
  const std::string path = resolved;
  const size_t slash = path.rfind('/');
  const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  int dir_fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd == -1) return false;
  struct stat found;
  if (fstatat(dir_fd, path.c_str() + slash + 1, &found, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_file(found, package)) {
    close(dir_fd);
    return false;
  }
  return directory_lies_within(dir_fd, target);
}

void report_refusal(FILE* messages, const std::string& extraction_dir, const char* reason) {
  std::fprintf(messages, "-E- Refusing to remove the existing %s: %s\n", extraction_dir.c_str(),
               reason);
}

}  // namespace

bool may_replace_extraction_directory(const std::string& extraction_dir, int package_fd,
                                      const std::string& self_path,
                                      const std::string& caller_dir, FILE* messages) {
  struct stat existing;
  if (lstat(extraction_dir.c_str(), &existing) != 0) return true;
  struct stat package;
  const bool package_known = fstat(package_fd, &package) == 0;
  if (package_known && same_file(package, existing)) {
    report_refusal(messages, extraction_dir, "it is the package being run");
    return false;
  }
  // A link or a file of that name is removed itself, never what it points at.
  if (!S_ISDIR(existing.st_mode)) return true;
  if (package_known && package_lies_within(package, self_path, existing)) {
    report_refusal(messages, extraction_dir, "the package being run lies inside it");
    return false;
  }
  if (caller_dir_lies_within(caller_dir, existing)) {
    report_refusal(messages, extraction_dir, "the current directory lies inside it");
    return false;
  }
  return true;
}
