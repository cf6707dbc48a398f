/*
 * Picks where a run stages its files and makes the directory it extracts into. A named directory
 * is checked and then serves as both base and staging directory; otherwise a fresh one is made,
 * with /tmp as the base.
 */
#include "launcher/working_directories.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/tree_removal.h"

namespace {

// Type and permission bits of what path names (links followed), or -1 with errno set.
int stat_mode(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode);
}

bool make_directory_afresh(const std::string& path, FILE* messages) {
  if (mkdir(path.c_str(), 0777) == 0) return true;
  // Any other error is left in errno for the caller's message.
  if (errno != EEXIST) return false;
  // The outcome shows in the second mkdir: if something still stands under the name, that fails
  // with EEXIST.
  remove_directory_tree(path, messages);
  return mkdir(path.c_str(), 0777) == 0;
}

}  // namespace

bool make_temp_staging_directory(std::string& base_dir, std::string& staging_dir,
                                 FILE* messages) {
  base_dir = "/tmp";
  // A writable array, because mkdtemp replaces the X's in place; it creates the directory with
  // mode 0700.
  char name[] = "/tmp/sfxter_XXXXXX";
  if (mkdtemp(name) == nullptr) {
    std::fputs("-E- Failed to create temporary directory\n", messages);
    return false;
  }
  staging_dir = name;
  return true;
}

bool choose_staging_directory(const LaunchContext& context, std::string& base_dir,
                              std::string& staging_dir, FILE* messages) {
  if (!context.extract_dir_given) {
    return make_temp_staging_directory(base_dir, staging_dir, messages);
  }
  const char* dir = context.extract_dir_option.c_str();
  int mode = stat_mode(dir);
  if (mode == -1) {
    std::fprintf(messages, "-E- Failed to access directory %s: %s\n", dir, std::strerror(errno));
    return false;
  }
  if ((mode & S_IFMT) != S_IFDIR) {
    std::fprintf(messages, "-E- %s is not a directory\n", dir);
    return false;
  }
  base_dir = context.extract_dir_option;
  staging_dir = context.extract_dir_option;
  return true;
}

std::string absolute_path(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char resolved[PATH_MAX];
  // realpath needs the path to exist, so a relative path that names nothing yet comes back still
  // relative.
  if (realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

bool create_extraction_directory(const std::string& path, FILE* messages) {
  if (make_directory_afresh(path, messages)) return true;
  std::fprintf(messages, "-E- Failed to create directory %s: %s\n", path.c_str(),
               std::strerror(errno));
  return false;
}

bool lies_on_noexec_file_system(const std::string& path) {
  struct statvfs info;
  // A failed query counts as not noexec, so false is no proof that programs can start there.
  return statvfs(path.c_str(), &info) == 0 && (info.f_flag & ST_NOEXEC) != 0;
}
