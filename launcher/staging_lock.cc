#include "launcher/staging_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Short enough that a waiting run follows soon after the one before it
// ends, long enough to cost nothing meanwhile.
constexpr long kRetryNanoseconds = 20 * 1000 * 1000;

bool stop_requested(const std::atomic<int>* stop_signal) {
  return stop_signal != nullptr && stop_signal->load() != 0;
}

void pause_before_retry() {
  struct timespec pause = {0, kRetryNanoseconds};
  // A signal ends the pause early, which is what the caller wants.
  nanosleep(&pause, nullptr);
}

}  // namespace

StagingLock lock_staging_directory(const std::string& dir, const std::atomic<int>* stop_signal,
                                   int& lock_fd) {
  lock_fd = -1;
  // Close-on-exec: a command, or what it leaves running, must not hold the
  // lock after the run.
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return StagingLock::kUnavailable;
  bool announced = false;
  // Polled rather than blocking, so that a signal is noticed while waiting.
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      close(fd);
      return StagingLock::kUnavailable;
    }
    if (stop_requested(stop_signal)) {
      close(fd);
      return StagingLock::kStopped;
    }
    if (!announced) std::fprintf(stderr, "-I- waiting for another run in %s\n", dir.c_str());
    announced = true;
    pause_before_retry();
  }
  lock_fd = fd;
  return StagingLock::kHeld;
}

void unlock_staging_directory(int lock_fd) {
  if (lock_fd >= 0) close(lock_fd);
}
