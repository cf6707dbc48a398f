// The signals that stop a run: SIGINT, SIGTERM, SIGHUP and SIGQUIT. Their
// handler only records the signal, and while a command runs passes SIGTERM
// and SIGHUP on to it; the main flow acts on what was recorded.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>

#include "command/command_runner.h"

// Installs the recording handler for each of the four that the launcher was
// not started with ignored (under nohup, SIGHUP stays ignored).
void watch_run_signals();

// SIGPIPE ignored for the launcher itself, so that a reader that stops
// early (as "| head -1" does) fails the writes of its lines and nothing
// else: the run goes on, cleans up and ends with its own status. The
// commands get SIGPIPE as the launcher was started with it (shell_signals).
void ignore_broken_pipes();

// 0 until one of the four arrives, then the number of the first.
const std::atomic<int>& received_run_signal();

// Whether one of the four has arrived.
bool run_signal_received();

// The four blocked while a command is started, so that one arriving
// meanwhile is handled once the command is known and is passed on to it.
struct HeldRunSignals {
  sigset_t previous_mask;
};
HeldRunSignals hold_run_signals();
void release_run_signals(const HeldRunSignals& held);

// What a shell begins with, as the system() call gives it: the mask from
// before the hold; SIGINT and SIGQUIT, unless the launcher ignores them
// for good, and SIGCHLD at their default action; SIGPIPE too, unless the
// launcher was started with it ignored.
ShellSignals shell_signals(const HeldRunSignals& held);

// From pass_signals_to_command until forget_command, SIGTERM and SIGHUP are
// passed on to the command, and SIGINT and SIGQUIT are ignored: the
// terminal delivers them to the command itself.
struct TerminalSignalActions {
  struct sigaction interrupt;
  struct sigaction quit;
};
TerminalSignalActions pass_signals_to_command(pid_t pid);
void forget_command(const TerminalSignalActions& saved);

// The default action back for signal_number and the signal unblocked, so
// that raising it ends the process as the signal would have without the
// launcher's handler.
void restore_default_action(int signal_number);
