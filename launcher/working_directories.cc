#include "launcher/working_directories.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "launcher/parallel_unlinking.h"

namespace {

// Type and permission bits of what path names (links followed), or -1 with errno set.
int stat_mode(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode);
}

void report_unremoved(const std::string& path, int error) {
  std::fprintf(stderr, "-E- Failed to remove %s: %s\n", path.c_str(), std::strerror(error));
}

struct DirectoryEntry {
  std::string name;
  unsigned char type;  // as readdir gives it; DT_UNKNOWN where the file system does not tell
};

// Read whole before anything is removed, so that removing cannot make the
// reading skip an entry.
std::vector<DirectoryEntry> read_entries(DIR* dir) {
  std::vector<DirectoryEntry> entries;
  while (const struct dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    entries.push_back({entry->d_name, entry->d_type});
  }
  return entries;
}

bool remove_entry(int parent_fd, const char* name, unsigned char type, const std::string& path);

// Everything in the directory open as dir_fd, which this takes over.
bool remove_contents(int dir_fd, const std::string& path) {
  DIR* dir = fdopendir(dir_fd);
  if (dir == nullptr) {
    report_unremoved(path, errno);
    close(dir_fd);
    return false;
  }
  bool all_removed = true;
  for (const DirectoryEntry& entry : read_entries(dir)) {
    if (!remove_entry(dirfd(dir), entry.name.c_str(), entry.type, path + "/" + entry.name)) {
      all_removed = false;
    }
  }
  closedir(dir);
  return all_removed;
}

// Opened without following a link, so that the walk never leaves the tree,
// even when an entry is swapped for a link while it runs.
bool remove_directory(int parent_fd, const char* name, const std::string& path) {
  int dir_fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) {
    if (errno == ENOENT) return true;
    if (errno == ENOTDIR || errno == ELOOP) {
      if (unlinkat(parent_fd, name, 0) == 0 || errno == ENOENT) return true;
      report_unremoved(path, errno);
      return false;
    }
    // An empty directory goes even where it cannot be read.
    int open_error = errno;
    if (unlinkat(parent_fd, name, AT_REMOVEDIR) == 0) return true;
    report_unremoved(path, open_error);
    return false;
  }
  // What could not be removed inside was named already; its parent must stay.
  if (!remove_contents(dir_fd, path)) return false;
  if (unlinkat(parent_fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
  report_unremoved(path, errno);
  return false;
}

bool remove_entry(int parent_fd, const char* name, unsigned char type, const std::string& path) {
  if (type != DT_DIR && type != DT_UNKNOWN) {
    if (unlinkat(parent_fd, name, 0) == 0 || errno == ENOENT) return true;
    // Replaced by a directory since it was listed.
    if (errno != EISDIR) {
      report_unremoved(path, errno);
      return false;
    }
  }
  return remove_directory(parent_fd, name, path);
}

bool make_directory_afresh(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) return true;
  if (errno != EEXIST) return false;
  remove_directory_tree(path);
  return mkdir(path.c_str(), 0777) == 0;
}

}  // namespace

bool make_temp_staging_directory(std::string& base_dir, std::string& staging_dir) {
  base_dir = "/tmp";
  char name[] = "/tmp/sfxter_XXXXXX";
  if (mkdtemp(name) == nullptr) {
    std::fputs("-E- Failed to create temporary directory\n", stderr);
    return false;
  }
  staging_dir = name;
  return true;
}

bool choose_staging_directory(const LaunchContext& context, std::string& base_dir,
                              std::string& staging_dir) {
  if (!context.extract_dir_given) return make_temp_staging_directory(base_dir, staging_dir);
  const char* dir = context.extract_dir_option.c_str();
  int mode = stat_mode(dir);
  if (mode == -1) {
    std::fprintf(stderr, "-E- Failed to access directory %s: %s\n", dir, std::strerror(errno));
    return false;
  }
  if ((mode & S_IFMT) != S_IFDIR) {
    std::fprintf(stderr, "-E- %s is not a directory\n", dir);
    return false;
  }
  base_dir = context.extract_dir_option;
  staging_dir = context.extract_dir_option;
  return true;
}

std::string absolute_path(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

bool create_extraction_directory(const std::string& path) {
  if (make_directory_afresh(path)) return true;
  std::fprintf(stderr, "-E- Failed to create directory %s: %s\n", path.c_str(),
               std::strerror(errno));
  return false;
}

bool remove_directory_tree(const std::string& path) {
  if (path.empty() || path == "/") return false;
  unlink_files_in_parallel(path);
  return remove_entry(AT_FDCWD, path.c_str(), DT_UNKNOWN, path);
}

bool lies_on_noexec_file_system(const std::string& path) {
  struct statvfs info;
  return statvfs(path.c_str(), &info) == 0 && (info.f_flag & ST_NOEXEC) != 0;
}
