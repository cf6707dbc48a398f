#include "command/command_runner.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "command/shell_quote.h"

namespace {

constexpr int kNoStatus = 255;

int run_through_shell(const std::string& command_line) {
  // What the launcher printed must come before what the command prints.
  std::fflush(stdout);
  return command_result_from_status(std::system(command_line.c_str()));
}

}  // namespace

int command_result_from_status(int status) {
  if (status == -1) return kNoStatus;
  // A shell killed by a signal did not succeed; report it as shells do.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

int run_package_command(const std::string& command_template, const TemplateValues& values) {
  std::string command_line = quote_shell_word(values.extraction_dir) + "/";
  command_line += expand_command_template(command_template, values);
  return run_through_shell(command_line);
}

int run_extra_tool_commands(const std::vector<ExtraToolCommand>& commands) {
  int result = 0;
  for (const ExtraToolCommand& command : commands) {
    std::printf("\n-I- Executing cmd : %s\n", command.display_form.c_str());
    result = run_through_shell(command.run_form);
  }
  return result;
}
