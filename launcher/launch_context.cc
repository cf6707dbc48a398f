#include "launcher/launch_context.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

bool init_launch_context(LaunchContext& context, const char* first_word) {
  context.device_text.clear();

  char buffer[1024];
  std::memset(buffer, 0, sizeof buffer);
  if (getcwd(buffer, sizeof buffer) == nullptr) {
    std::fputs("-E- Failed to get CWD.", stderr);
    return false;
  }
  context.caller_dir = buffer;

  std::memset(buffer, 0, sizeof buffer);
  if (readlink("/proc/self/exe", buffer, sizeof buffer - 1) >= 0) {
    context.self_path = buffer;
  } else if (first_word != nullptr && first_word[0] == '/') {
    context.self_path = first_word;
  } else {
    context.self_path = context.caller_dir + "/" + (first_word != nullptr ? first_word : "");
  }

  context.extract_dir_given = false;
  context.extract_only = false;
  context.help_requested = false;
  context.version_requested = false;
  context.query_requested = false;
  context.no_extract_list = false;
  return true;
}
