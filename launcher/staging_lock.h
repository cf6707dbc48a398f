// Runs that share a named staging directory take turns: each holds an
// advisory lock on the directory itself while archive.zip and the
// extraction directory there are its own.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

enum class StagingLock {
  kHeld,         // lock_fd holds it until unlock_staging_directory
  kUnavailable,  // the directory cannot be opened or its file system cannot lock; go on without
  kStopped,      // *stop_signal became non-zero while waiting
  kTimedOut,     // another run held it for the whole wait; said so in messages
};

// How long a run waits for its turn by default. Anyone who may read the
// directory may hold its lock, so no run waits for ever.
constexpr unsigned kDefaultLockWaitSeconds = 120;

// The wait that setting (the text of LODRIN_LOCK_WAIT_SECONDS, null when
// unset) asks for: a decimal count of seconds up to a day; the default when
// it is unset or empty, and after a warning in messages when it is no such
// count.
unsigned lock_wait_seconds(const char* setting, FILE* messages);

// Waits while another run holds the lock, saying so once in messages, for
// at most wait_seconds.
StagingLock lock_staging_directory(const std::string& dir, unsigned wait_seconds,
                                   const std::atomic<int>* stop_signal, int& lock_fd,
                                   FILE* messages);

void unlock_staging_directory(int lock_fd);
