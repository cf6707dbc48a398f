/*
 * Runs shell commands one at a time so that a stop signal either prevents the start or reaches the
 * running command. The signals are held from before the check until the command's pid is
 * registered, then released for the wait. On a stop, result keeps the value it had.
 */
#include "launcher/watched_commands.h"

#include "command/command_runner.h"
#include "launcher/run_signals.h"

namespace {

constexpr int kShellNotStarted = 255;

}  // namespace

CommandRun run_watched_command(const std::string& command_line, const std::string& extraction_dir,
                               int& result, FILE* messages) {
  const std::string line = shell_line(command_line, extraction_dir);
  HeldRunSignals held = hold_run_signals();
  // Checked under the hold: a signal arriving later stays pending until the pid is known.
  if (run_signal_received()) {
    release_run_signals(held);
    return CommandRun::kStopped;
  }
  pid_t pid = 0;
  if (!start_shell_command(line, shell_signals(held), pid, messages)) {
    release_run_signals(held);
    result = kShellNotStarted;
    return CommandRun::kEnded;
  }
  TerminalSignalActions saved = pass_signals_to_command(pid);
  release_run_signals(held);
  wait_for_command_end(pid);
  // Forgotten before collecting, as the pid of a reaped process may be reused.
  forget_command(saved);
  result = collect_command_result(pid);
  return CommandRun::kEnded;
}

CommandRun run_extra_tool_commands(const std::vector<ExtraToolCommand>& commands,
                                   const std::string& extraction_dir, int& result,
                                   FILE* messages) {
  for (const ExtraToolCommand& command : commands) {
    if (run_signal_received()) return CommandRun::kStopped;
    announce_extra_tool_command(command);
    if (run_watched_command(command.run_form, extraction_dir, result, messages) ==
        CommandRun::kStopped) {
      return CommandRun::kStopped;
    }
  }
  return CommandRun::kEnded;
}
