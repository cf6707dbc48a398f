// One self-overwriting line on a terminal while a long unpacking goes on:
// "Unpacking fw_update.bin: 1.2 of 3.0 GB (40%)". Never on stdout, never
// when stderr is no terminal or the launcher is not in the terminal's
// foreground process group (a background job is not stopped by SIGTTOU),
// so that logs, pipes and tests see the same bytes as without it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/threads.h"

class UnpackProgress {
 public:
  // Shows done, of total bytes, once after_ms have passed, until stop().
  UnpackProgress(const std::string& package_name, uint64_t total,
                 const std::atomic<uint64_t>& done, long after_ms);
  ~UnpackProgress() { stop(); }
  UnpackProgress(const UnpackProgress&) = delete;
  UnpackProgress& operator=(const UnpackProgress&) = delete;

  // Ends the showing and erases the line; to be called before any other
  // line is written.
  void stop();

 private:
  // Runs on the thread of its own.
  struct Showing {
    UnpackProgress* progress;
    void operator()() { progress->show_until_stopped(); }
  };
  void show_until_stopped();
  void draw();
  void erase();

  std::string package_name_;
  uint64_t total_;
  const std::atomic<uint64_t>& done_;
  long after_ms_;
  std::atomic<bool> stopping_{false};
  size_t drawn_width_ = 0;  // of the line on the terminal, 0 when none is
  Showing showing_{this};
  ThreadGroup thread_;
  bool running_ = false;
};

// Whether the line may be shown: stderr is a terminal whose foreground
// process group is the launcher's.
bool progress_may_be_shown();

// The delay before the line shows: LODRIN_PROGRESS_AFTER_MS (setting, its
// text, null when unset), else one second; also one second, after a
// warning in messages, when the setting is no count of milliseconds.
long progress_delay_ms(const char* setting, FILE* messages);
