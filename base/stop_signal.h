// The run's stop signal, as the signal handlers set it and long work polls
// it: a number other than 0 once a signal asked the run to stop.
#pragma once

#include <atomic>

// Whether the run's stop signal (may be null) has come.
inline bool stop_requested(const std::atomic<int>* stop_signal) {
  return stop_signal != nullptr && stop_signal->load() != 0;
}
