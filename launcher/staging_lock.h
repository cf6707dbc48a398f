// Runs that share a named staging directory take turns: each holds an
// advisory lock on the directory itself while archive.zip and the
// extraction directory there are its own.
#pragma once

#include <atomic>
#include <string>

enum class StagingLock {
  kHeld,         // lock_fd holds it until unlock_staging_directory
  kUnavailable,  // the directory cannot be opened or its file system cannot lock; go on without
  kStopped,      // *stop_signal became non-zero while waiting
};

// Waits while another run holds the lock, saying so once on stderr.
StagingLock lock_staging_directory(const std::string& dir, const std::atomic<int>* stop_signal,
                                   int& lock_fd);

void unlock_staging_directory(int lock_fd);
