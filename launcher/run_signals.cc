#include "launcher/run_signals.h"

#include <cerrno>

namespace {

constexpr int kRunSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The only state the launcher keeps for the whole process: the handler has
// nothing else to reach. Lock-free, so safe to touch inside the handler.
std::atomic<int> received_signal{0};
std::atomic<pid_t> command_pid{0};
// Whether SIGPIPE was ignored when the launcher started, which the
// commands inherit.
std::atomic<bool> broken_pipes_ignored_at_start{false};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<pid_t>::is_always_lock_free);

// Async-signal-safe only: an atomic store and kill(). The first signal is
// the one the run ends by.
void record_signal(int signal_number) {
  int saved_errno = errno;
  int none = 0;
  received_signal.compare_exchange_strong(none, signal_number);
  pid_t pid = command_pid.load();
  if (pid > 0 && (signal_number == SIGTERM || signal_number == SIGHUP)) kill(pid, signal_number);
  errno = saved_errno;
}

bool is_ignored(int signal_number) {
  struct sigaction current;
  return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

sigset_t run_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kRunSignals) sigaddset(&set, signal_number);
  return set;
}

struct sigaction ignoring(int signal_number) {
  struct sigaction action = {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  struct sigaction previous;
  sigaction(signal_number, &action, &previous);
  return previous;
}

}  // namespace

void watch_run_signals() {
  struct sigaction action = {};
  action.sa_handler = record_signal;
  sigemptyset(&action.sa_mask);
  // Reads and writes go on undisturbed; the flow polls the record.
  action.sa_flags = SA_RESTART;
  for (int signal_number : kRunSignals) {
    if (!is_ignored(signal_number)) sigaction(signal_number, &action, nullptr);
  }
}

void ignore_broken_pipes() {
  broken_pipes_ignored_at_start.store(is_ignored(SIGPIPE));
  ignoring(SIGPIPE);
}

const std::atomic<int>& received_run_signal() { return received_signal; }

HeldRunSignals hold_run_signals() {
  HeldRunSignals held;
  sigset_t set = run_signal_set();
  sigprocmask(SIG_BLOCK, &set, &held.previous_mask);
  return held;
}

void release_run_signals(const HeldRunSignals& held) {
  sigprocmask(SIG_SETMASK, &held.previous_mask, nullptr);
}

ShellSignals shell_signals(const HeldRunSignals& held) {
  ShellSignals signals;
  signals.mask = held.previous_mask;
  sigemptyset(&signals.to_default);
  for (int signal_number : {SIGINT, SIGQUIT}) {
    if (!is_ignored(signal_number)) sigaddset(&signals.to_default, signal_number);
  }
  sigaddset(&signals.to_default, SIGCHLD);
  if (!broken_pipes_ignored_at_start.load()) sigaddset(&signals.to_default, SIGPIPE);
  return signals;
}

TerminalSignalActions pass_signals_to_command(pid_t pid) {
  command_pid.store(pid);
  return {ignoring(SIGINT), ignoring(SIGQUIT)};
}

void forget_command(const TerminalSignalActions& saved) {
  command_pid.store(0);
  sigaction(SIGINT, &saved.interrupt, nullptr);
  sigaction(SIGQUIT, &saved.quit, nullptr);
}

void restore_default_action(int signal_number) {
  signal(signal_number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

bool run_signal_received() { return received_run_signal().load() != 0; }
