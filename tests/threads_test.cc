// The thread helper: every thread asked for runs the task, and where the
// system starts none the calling thread does the work alone.
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include <gtest/gtest.h>

#include "base/threads.h"
#include "tests/test_support.h"

namespace {

// Runs the task on count threads; how many ran it.
int runs_of_task(unsigned count) {
  std::atomic<int> runs{0};
  auto task = [&runs] { ++runs; };
  run_on_threads(count, task);
  return runs.load();
}

TEST(Threads, EveryThreadAskedForRunsTheTask) {
  for (unsigned count : {0u, 1u, 2u, 4u}) {
    SCOPED_TRACE(count);
    EXPECT_EQ(runs_of_task(count), static_cast<int>(std::max(count, 1u)));
  }
  EXPECT_GE(usable_cpus(), 1u);
  EXPECT_GE(thread_budget(), 1u);
  EXPECT_LE(thread_budget(), usable_cpus());
}

TEST(Threads, WhereNoThreadStartsTheCallerWorksAlone) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to drop to nobody, whom a limit then binds";
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    // No new process or thread for nobody: root's own are beyond limits.
    rlimit none = {0, 0};
    if (setgroups(0, nullptr) != 0 || setgid(kNobodyId) != 0 || setuid(kNobodyId) != 0 ||
        setrlimit(RLIMIT_NPROC, &none) != 0) {
      _exit(2);
    }
    ThreadGroup group;
    auto idle = [] {};
    if (group.start(idle)) _exit(3);
    _exit(runs_of_task(4) == 1 ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
