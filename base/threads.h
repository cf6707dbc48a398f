// The one way the launcher starts threads. A thread that the system will
// not start leaves fewer threads doing the same work, never a failure: the
// calling thread always takes part.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <vector>

// The CPUs this process may run on, at least 1.
unsigned usable_cpus();

// The threads one run keeps busy at most: one per CPU it may run on, up
// to 4, beyond which the disk rather than the CPUs sets the pace.
unsigned thread_budget();

// Threads started one by one and joined together, at the latest when the
// group ends. Each runs a task that the caller keeps alive until then.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  ~ThreadGroup() { join(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Starts a thread running task(); false when the system gives none.
  template <typename Task>
  bool start(Task& task) {
    return start_thread(&run_task<Task>, &task);
  }
  // Waits for every thread started so far.
  void join();
  size_t size() const { return threads_.size(); }

 private:
  template <typename Task>
  static void* run_task(void* task) {
    (*static_cast<Task*>(task))();
    return nullptr;
  }
  bool start_thread(void* (*body)(void*), void* task);

  std::vector<pthread_t> threads_;
};

// Runs task() on this thread and on up to count - 1 others at once, and
// returns when all have returned.
template <typename Task>
void run_on_threads(unsigned count, Task& task) {
  ThreadGroup group;
  for (unsigned i = 1; i < count && group.start(task); ++i) {
  }
  task();
}
