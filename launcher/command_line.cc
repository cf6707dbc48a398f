#include "launcher/command_line.h"

#include <cstdio>
#include <cstring>

#include "command/shell_quote.h"
#include "launcher/build_info.h"

namespace {

bool is_word(const char* word, const char* option) { return std::strcmp(word, option) == 0; }

void forward_word(int position, const char* word, std::string& argument_text) {
  if (position > 1) argument_text += ' ';
  argument_text += quote_shell_word(word);
}

}  // namespace

std::string program_name_from_path(const std::string& word) {
  std::string name = word;
  size_t cut = name.rfind('/');
  if (cut != std::string::npos) name.erase(0, cut + 1);
  cut = name.rfind('\\');
  if (cut != std::string::npos) name.erase(0, cut + 1);
  cut = name.rfind('.');
  if (cut == 0) {
    name.erase(0, 1);
  } else if (cut != std::string::npos) {
    name.erase(cut);
  }
  return name;
}

int parse_command_line(int argc, const char* const* argv, std::string& argument_text,
                       LaunchContext& context) {
  context.program_name = program_name_from_path(argc > 0 && argv[0] ? argv[0] : "");
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (is_word(word, "--no_extract_list")) {
      context.no_extract_list = true;
    } else if (is_word(word, "--sfx-no-pause")) {
      continue;
    } else if (is_word(word, "--sfx-extract-dir")) {
      if (i + 1 == argc) {
        std::fputs("-E- Destination directory not specified with --sfx-extract-dir option\n",
                   stderr);
        return -1;
      }
      context.extract_dir_option = argv[++i];
      context.extract_dir_given = true;
      continue;
    } else if (is_word(word, "--sfx-extract-only")) {
      context.extract_only = true;
      continue;
    } else if (is_word(word, "-v") || is_word(word, "--version")) {
      context.version_requested = true;
    } else if (is_word(word, "-h") || is_word(word, "--help")) {
      context.help_requested = true;
    } else if (is_word(word, "-d") || is_word(word, "--dev")) {
      if (i + 1 == argc) {
        std::fputs("-E- Devices is not Specified\n", stderr);
        return -1;
      }
      // The device name stays on the command line: it is examined next.
      context.device_text = "-d " + quote_shell_word(argv[i + 1]);
    } else if (is_word(word, "--no") || is_word(word, "--query") ||
               is_word(word, "--online-query-psid")) {
      context.query_requested = true;
    }
    forward_word(i, word, argument_text);
  }
  if (context.no_extract_list) return 0;
  if (context.extract_only && !context.extract_dir_given) {
    std::fputs(
        "-E- --sfx-extract-only option must be used in conjunction with --sfx-extract-dir "
        "option\n",
        stderr);
    return -1;
  }
  return 0;
}

void print_launcher_help(const LaunchContext& context) {
  std::fputs("\nLODRIN OPTIONS\n", stdout);
  std::fputs("        --sfx-extract-dir <dir>       : Use <dir> for temporary files during execution\n",
             stdout);
  if (!context.no_extract_list) {
    std::fputs(
        "        --sfx-extract-only            : Do not execute, only extract files to a location\n"
        "                                        specified through the --sfx-extract-dir option\n",
        stdout);
  }
  std::fputs("\n", stdout);
}

void print_version_line() {
  char line[1024];
  int used = std::snprintf(line, sizeof line, "%s %s, ", "Lodrin", "1.0");
  std::snprintf(line + used, sizeof line - used, "%s, built on %s, %s. Git SHA Hash: %s",
                kSuiteNameAndVersion, kBuildDate, kBuildTime, kRevisionHash);
  std::printf("%s\n", line);
}
