#include "launcher/staging_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/stop_signal.h"
#include "launcher/decimal_setting.h"

namespace {

// Short enough that a waiting run follows soon after the one before it
// ends, long enough to cost nothing meanwhile.
constexpr long kRetryNanoseconds = 20 * 1000 * 1000;

// A longer wait than a day is a typing error, not a wish.
constexpr unsigned long kMostLockWaitSeconds = 24 * 60 * 60;

double monotonic_seconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void pause_before_retry() {
  struct timespec pause = {0, kRetryNanoseconds};
  // A signal ends the pause early, which is what the caller wants.
  nanosleep(&pause, nullptr);
}

}  // namespace

unsigned lock_wait_seconds(const char* setting, FILE* messages) {
  return static_cast<unsigned>(read_decimal_setting(
      {"LODRIN_LOCK_WAIT_SECONDS", setting, kMostLockWaitSeconds, kDefaultLockWaitSeconds,
       "seconds", "seconds"},
      messages));
}

StagingLock lock_staging_directory(const std::string& dir, unsigned wait_seconds,
                                   const std::atomic<int>* stop_signal, int& lock_fd,
                                   FILE* messages) {
  lock_fd = -1;
  // Close-on-exec: a command, or what it leaves running, must not hold the
  // lock after the run.
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return StagingLock::kUnavailable;
  bool announced = false;
  const double deadline = monotonic_seconds() + wait_seconds;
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
    if (!announced) {
      std::fprintf(messages, "-I- waiting for another run in %s (at most %u s)\n", dir.c_str(),
                   wait_seconds);
    }
    announced = true;
    if (monotonic_seconds() >= deadline) {
      std::fprintf(messages,
                   "-E- %s is still in use by another run after %u s; use another "
                   "--sfx-extract-dir\n",
                   dir.c_str(), wait_seconds);
      close(fd);
      return StagingLock::kTimedOut;
    }
    pause_before_retry();
  }
  lock_fd = fd;
  return StagingLock::kHeld;
}

void unlock_staging_directory(int lock_fd) {
  if (lock_fd >= 0) close(lock_fd);
}
