#include "launcher/working_directories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command/shell_quote.h"

namespace {

// Type and permission bits of what path names (links followed), or -1 with errno set.
int stat_mode(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode);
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
  // "--" keeps a path that begins with "-" from being read as an option.
  std::string command = "rm -rf -- " + quote_shell_word(path);
  return std::system(command.c_str()) == 0;
}
