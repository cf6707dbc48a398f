/*
 * The thread count follows the CPU affinity mask, and a group records each thread it managed to
 * start so that join() can wait for exactly those.
 */
#include "base/threads.h"

#include <sched.h>

#include <algorithm>

namespace {

constexpr unsigned kMostThreads = 4;

}  // namespace

unsigned usable_cpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
}

unsigned thread_budget() { return std::min(usable_cpus(), kMostThreads); }

bool ThreadGroup::start_thread(void* (*body)(void*), void* task) {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, body, task) != 0) return false;
  threads_.push_back(thread);
  return true;
}

void ThreadGroup::join() {
  for (pthread_t thread : threads_) pthread_join(thread, nullptr);
  // Joining a thread twice is undefined, and the destructor calls join() again after an explicit
  // one.
  threads_.clear();
}
