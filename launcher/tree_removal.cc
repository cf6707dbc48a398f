#include "launcher/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/file_io.h"
#include "launcher/parallel_unlinking.h"

namespace {

void report_unremoved(FILE* messages, const std::string& path, int error) {
  std::fprintf(messages, "-E- Failed to remove %s: %s\n", path.c_str(), std::strerror(error));
}

// Opened without following a link, so that the walk never leaves the tree,
// even when an entry is swapped for a link while it runs.
int open_subdirectory(int parent_fd, const char* name) {
  return openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// One directory on the way down the tree being removed.
struct Level {
  std::string name;  // in the directory above
  struct stat identity;
  // Found when it was read, not walked yet.
  std::vector<std::string> subdirectories;
  bool all_removed = true;
};

// The walk down a tree and back up, one level open at a time, so that the
// descriptors it holds stay few whatever the depth. It climbs back through
// "..", checked to be the directory it came from, and otherwise comes down
// again from the top by the names it went through. Paths are built only
// for messages.
class TreeWalk {
 public:
  TreeWalk(int top_parent_fd, const std::string& top_path, FILE* messages)
      : top_parent_fd_(top_parent_fd), top_path_(top_path), messages_(messages) {}
  ~TreeWalk() {
    if (fd_ != -1) close(fd_);
  }
  TreeWalk(const TreeWalk&) = delete;
  TreeWalk& operator=(const TreeWalk&) = delete;

  // Removes the directory top_name (open as top_fd, which this takes over)
  // with everything in it; true when nothing of it is left.
  bool remove(int top_fd, const char* top_name) {
    fd_ = top_fd;
    if (!enter(top_name)) return false;
    while (levels_.size() > 1 || !levels_.back().subdirectories.empty()) {
      Level& level = levels_.back();
      if (level.subdirectories.empty()) {
        if (!climb()) return false;
        continue;
      }
      std::string name = std::move(level.subdirectories.back());
      level.subdirectories.pop_back();
      descend(name);
    }
    close(fd_);
    fd_ = -1;
    // What could not be removed inside was named already; the top must stay.
    if (!levels_.back().all_removed) return false;
    if (unlinkat(top_parent_fd_, top_name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
    report_unremoved(messages_, top_path_, errno);
    return false;
  }

 private:
  std::string path_of(const std::string& name) const {
    std::string path = top_path_;
    for (size_t i = 1; i < levels_.size(); ++i) path += "/" + levels_[i].name;
    return name.empty() ? path : path + "/" + name;
  }

  void failed(const std::string& name, int error) {
    report_unremoved(messages_, path_of(name), error);
    levels_.back().all_removed = false;
  }

  // Takes the directory open as fd_ as the next level: what is no
  // directory goes at once, the subdirectories are kept for the walk. Read
  // whole first, so that removing cannot make the reading skip an entry.
  bool enter(const std::string& name) {
    Level level;
    level.name = name;
    int read_fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    DIR* dir = read_fd != -1 ? fdopendir(read_fd) : nullptr;
    if (dir == nullptr || fstat(fd_, &level.identity) != 0) {
      int error = errno;
      if (dir != nullptr) closedir(dir);
      else if (read_fd != -1) close(read_fd);
      levels_.push_back(std::move(level));
      failed("", error);
      return false;
    }
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (const struct dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      entries.emplace_back(entry->d_name, entry->d_type);
    }
    closedir(dir);
    levels_.push_back(std::move(level));
    for (auto& [entry_name, type] : entries) {
      if (type != DT_DIR && type != DT_UNKNOWN) {
        if (unlinkat(fd_, entry_name.c_str(), 0) == 0 || errno == ENOENT) continue;
        // Replaced by a directory since it was listed.
        if (errno != EISDIR) {
          failed(entry_name, errno);
          continue;
        }
      }
      levels_.back().subdirectories.push_back(std::move(entry_name));
    }
    return true;
  }

  // Into the subdirectory name of the current level, or, when it is no
  // directory (any more), away with it.
  void descend(const std::string& name) {
    int sub_fd = open_subdirectory(fd_, name.c_str());
    if (sub_fd < 0) {
      if (errno == ENOENT) return;
      if (errno == ENOTDIR || errno == ELOOP) {
        if (unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT) failed(name, errno);
        return;
      }
      // An empty directory goes even where it cannot be read.
      int open_error = errno;
      if (unlinkat(fd_, name.c_str(), AT_REMOVEDIR) != 0) failed(name, open_error);
      return;
    }
    close(fd_);
    fd_ = sub_fd;
    if (!enter(name)) climb();
  }

  // Back up to the level above, removing the one left when it is empty.
  // False when the way back is lost; that is named.
  bool climb() {
    Level done = std::move(levels_.back());
    levels_.pop_back();
    int parent_fd = open_level_above();
    close(fd_);
    fd_ = parent_fd;
    if (fd_ == -1) {
      report_unremoved(messages_, path_of(done.name), ENOENT);
      return false;
    }
    if (!done.all_removed) {
      levels_.back().all_removed = false;
      return true;
    }
    if (unlinkat(fd_, done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      failed(done.name, errno);
    }
    return true;
  }

  bool is_current_level(int fd, size_t index) const {
    struct stat found;
    return fstat(fd, &found) == 0 && same_file(found, levels_[index].identity);
  }

  // The directory of the (now) last level, through ".." of the one just
  // left, or down again from the top when ".." leads elsewhere (the tree
  // was moved meanwhile). -1 when it cannot be found.
  int open_level_above() const {
    int fd = openat(fd_, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd != -1 && is_current_level(fd, levels_.size() - 1)) return fd;
    if (fd != -1) close(fd);
    fd = open_subdirectory(top_parent_fd_, levels_[0].name.c_str());
    for (size_t i = 0; fd != -1 && i < levels_.size(); ++i) {
      int next = i == 0 ? fd : open_subdirectory(fd, levels_[i].name.c_str());
      if (i > 0) close(fd);
      fd = next;
      if (fd != -1 && !is_current_level(fd, i)) {
        close(fd);
        fd = -1;
      }
    }
    return fd;
  }

  int top_parent_fd_;
  std::string top_path_;
  FILE* messages_;
  int fd_ = -1;
  std::vector<Level> levels_;
};

// Removes name in the directory open as parent_fd, with everything below it.
bool remove_entry(int parent_fd, const char* name, const std::string& path, FILE* messages) {
  int dir_fd = open_subdirectory(parent_fd, name);
  if (dir_fd < 0) {
    if (errno == ENOENT) return true;
    if (errno == ENOTDIR || errno == ELOOP) {
      if (unlinkat(parent_fd, name, 0) == 0 || errno == ENOENT) return true;
      report_unremoved(messages, path, errno);
      return false;
    }
    // An empty directory goes even where it cannot be read.
    int open_error = errno;
    if (unlinkat(parent_fd, name, AT_REMOVEDIR) == 0) return true;
    report_unremoved(messages, path, open_error);
    return false;
  }
  return TreeWalk(parent_fd, path, messages).remove(dir_fd, name);
}

}  // namespace

bool remove_directory_tree(const std::string& path, FILE* messages) {
  if (path.empty() || path == "/") return false;
  unlink_files_in_parallel(path);
  return remove_entry(AT_FDCWD, path.c_str(), path, messages);
}
