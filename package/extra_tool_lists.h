// The process-wide lists of extra tool commands: filled from the package,
// rewritten by the template expansion, run by the command runner.
#pragma once

#include <string>
#include <vector>

// Run forms once expanded; as stored in the package before that.
std::vector<std::string>& extra_tool_command_list();
// Display forms, index for index beside the command list.
std::vector<std::string>& extra_tool_display_list();
