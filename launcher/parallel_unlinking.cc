#include "launcher/parallel_unlinking.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/threads.h"

namespace {

// Directories left for another thread to take; beyond these a thread walks
// the ones it finds itself, so that few descriptors are open at once.
constexpr size_t kMostWaiting = 8;
// Each level a thread walks down holds a descriptor, and each level handed
// to another thread costs a turn: below this depth the one-by-one removal,
// which holds a descriptor or two whatever the depth, does the rest.
constexpr int kMostDepth = 16;

// An open directory, and how far below the top it lies.
struct WalkedDirectory {
  int fd;
  int depth;
};

// The directories found and not yet taken pass through a pipe, so that the
// kernel does the waiting: each thread reads the next one, until the pipe
// is closed once every directory is done.
class SharedWalk {
 public:
  SharedWalk() {
    if (pipe2(pipe_, O_CLOEXEC) != 0) pipe_[0] = pipe_[1] = -1;
  }
  // Every directory offered was taken before the pipe was closed for
  // writing, so it holds no descriptor by now.
  ~SharedWalk() {
    if (pipe_[0] == -1) return;
    close_for_writing();
    close(pipe_[0]);
  }
  SharedWalk(const SharedWalk&) = delete;
  SharedWalk& operator=(const SharedWalk&) = delete;

  // Starts the walk; false when the pipe fails.
  bool start(int root_fd) { return offer({root_fd, 0}, true); }
  // Leaves the open directory for another thread; false when enough wait
  // already, or the pipe fails.
  bool offer(WalkedDirectory dir, bool first = false) {
    if (!first && waiting_.load() >= kMostWaiting) return false;
    ++waiting_;
    ++unfinished_;
    if (write(pipe_[1], &dir, sizeof dir) == sizeof dir) return true;
    --waiting_;
    --unfinished_;
    return false;
  }
  // Readers then find the end of the pipe, and offers fail.
  void close_for_writing() {
    if (pipe_[1] != -1) close(pipe_[1]);
    pipe_[1] = -1;
  }
  // An open directory to walk, or one of fd -1 when all are done.
  WalkedDirectory next() {
    WalkedDirectory dir = {-1, 0};
    if (read(pipe_[0], &dir, sizeof dir) != sizeof dir) return {-1, 0};
    --waiting_;
    return dir;
  }
  // After a directory and what it found is walked. The last one ends the
  // walk: no thread is left to offer more.
  void finished_one() {
    if (--unfinished_ == 0) close_for_writing();
  }

 private:
  int pipe_[2];
  std::atomic<size_t> waiting_{0};
  std::atomic<size_t> unfinished_{0};
};

// Unlinks what the open directory holds, and offers or walks the
// directories in it, down to the depth bound. Takes the descriptor over.
// Directories are offered first, so that other threads have work while
// this one unlinks; those left to this thread are opened one at a time.
void unlink_files_in(SharedWalk& walk, WalkedDirectory walked) {
  DIR* dir = fdopendir(walked.fd);
  if (dir == nullptr) {
    close(walked.fd);
    return;
  }
  std::vector<std::string> files;
  std::vector<std::string> directories;
  while (const struct dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    bool maybe_directory = entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
    (maybe_directory ? directories : files).push_back(entry->d_name);
  }
  const int below = walked.depth + 1;
  if (below > kMostDepth) directories.clear();
  // Offered while others may take them; the rest after the files, each
  // offered again first, as the others may have run out of work by then.
  size_t offered = 0;
  for (; offered < directories.size(); ++offered) {
    const char* name = directories[offered].c_str();
    int sub_fd = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub_fd < 0) break;
    if (!walk.offer({sub_fd, below})) {
      close(sub_fd);
      break;
    }
  }
  for (const std::string& name : files) unlinkat(dirfd(dir), name.c_str(), 0);
  for (size_t i = offered; i < directories.size(); ++i) {
    const char* name = directories[i].c_str();
    int sub_fd = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub_fd >= 0) {
      if (!walk.offer({sub_fd, below})) unlink_files_in(walk, {sub_fd, below});
    } else if (errno == ENOTDIR || errno == ELOOP) {
      unlinkat(dirfd(dir), name, 0);
    }
  }
  // Those emptied by now go too, here rather than one by one later; any
  // other thread still at work in one leaves it to the removal.
  for (const std::string& name : directories) unlinkat(dirfd(dir), name.c_str(), AT_REMOVEDIR);
  closedir(dir);
}

void walk_until_done(SharedWalk& walk) {
  for (WalkedDirectory dir = walk.next(); dir.fd != -1; dir = walk.next()) {
    unlink_files_in(walk, dir);
    walk.finished_one();
  }
}

}  // namespace

void unlink_files_in_parallel(const std::string& path) {
  int root_fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root_fd < 0) return;
  SharedWalk walk;
  if (!walk.start(root_fd)) {
    // No pipe: this thread walks alone.
    walk.close_for_writing();
    unlink_files_in(walk, {root_fd, 0});
    return;
  }
  auto walker = [&walk] { walk_until_done(walk); };
  run_on_threads(thread_budget(), walker);
}
