/*
 * Each list starts empty at its first call and is shared by reference.
 */
#include "package/extra_tool_lists.h"

std::vector<std::string>& extra_tool_command_list() {
  static std::vector<std::string> list;
  return list;
}

std::vector<std::string>& extra_tool_display_list() {
  static std::vector<std::string> list;
  return list;
}
