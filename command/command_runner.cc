#include "command/command_runner.h"

// Placeholder until the runner lands.
int command_result_from_status(int) { return -1; }
int run_package_command(const std::string&, const std::string&, const std::string&,
                        const LaunchContext&) {
  return -1;
}
int run_extra_tool_commands() { return -1; }
