/*
 * Puts a run's record into its starting state, with the caller's directory and the launcher's own
 * path filled in.
 */
#include "launcher/launch_context.h"

#include <unistd.h>

#include <cstring>

#include "launcher/own_executable.h"

bool init_launch_context(LaunchContext& context, const char* first_word) {
  context.device_text.clear();

  char buffer[1024];
  std::memset(buffer, 0, sizeof buffer);
  // A path of 1024 bytes or more fails here too, leaving caller_dir empty.
  bool caller_dir_read = getcwd(buffer, sizeof buffer) != nullptr;
  context.caller_dir = caller_dir_read ? buffer : "";
  context.self_path = own_executable_path(first_word, context.caller_dir);

  context.extract_dir_given = false;
  context.extract_only = false;
  context.help_requested = false;
  context.version_requested = false;
  context.query_requested = false;
  context.no_extract_list = false;
  context.inspections.clear();
  return caller_dir_read;
}
