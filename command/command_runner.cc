#include "command/command_runner.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "command/shell_quote.h"
#include "command/template_expansion.h"
#include "package/extra_tool_lists.h"

namespace {

int run_through_shell(const std::string& command_line) {
  // What the launcher printed must come before what the command prints.
  std::fflush(stdout);
  return command_result_from_status(std::system(command_line.c_str()));
}

}  // namespace

int command_result_from_status(int status) {
  if (status == -1) return -1;
  // A shell killed by a signal did not succeed; report it as shells do.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

int run_package_command(const std::string& command_template, const std::string& argument_text,
                        const std::string& extraction_dir, const LaunchContext& context) {
  std::string command_line = quote_shell_word(extraction_dir) + "/";
  command_line += expand_command_template(command_template, argument_text, context, extraction_dir);
  return run_through_shell(command_line);
}

int run_extra_tool_commands() {
  const auto& commands = extra_tool_command_list();
  const auto& display_forms = extra_tool_display_list();
  int result = 0;
  for (size_t i = 0; i < commands.size(); ++i) {
    const std::string& shown = i < display_forms.size() ? display_forms[i] : commands[i];
    std::printf("\n-I- Executing cmd : %s\n", shown.c_str());
    result = run_through_shell(commands[i]);
  }
  return result;
}
