#include "launcher/command_line.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/printable_text.h"
#include "command/near_words.h"
#include "command/shell_quote.h"
#include "launcher/build_info.h"
#include "package/launcher_version.h"

namespace {

// What an option does with the word after it.
enum class ValueUse {
  kNone,
  kTaken,   // the next word is the option's value and is not examined itself
  kLooked,  // the next word is read, but stays a word of its own
};

struct LauncherOption {
  const char* spellings[4];  // up to the first null
  ValueUse value_use;
  bool passed_on;  // the word also goes to the command
  const char* missing_value_message;
  void (*apply)(LaunchContext& context, const char* value);
};

const LauncherOption kLauncherOptions[] = {
    {{"--no_extract_list"}, ValueUse::kNone, true, nullptr,
     [](LaunchContext& c, const char*) { c.no_extract_list = true; }},
    {{"--sfx-no-pause"}, ValueUse::kNone, false, nullptr, [](LaunchContext&, const char*) {}},
    {{"--sfx-extract-dir"}, ValueUse::kTaken, false,
     "-E- Destination directory not specified with --sfx-extract-dir option\n",
     [](LaunchContext& c, const char* dir) {
       c.extract_dir_option = dir;
       c.extract_dir_given = true;
     }},
    {{"--sfx-extract-only"}, ValueUse::kNone, false, nullptr,
     [](LaunchContext& c, const char*) { c.extract_only = true; }},
    {{"-v", "--version"}, ValueUse::kNone, true, nullptr,
     [](LaunchContext& c, const char*) { c.version_requested = true; }},
    {{"-h", "--help"}, ValueUse::kNone, true, nullptr,
     [](LaunchContext& c, const char*) { c.help_requested = true; }},
    {{"-d", "--dev"}, ValueUse::kLooked, true, "-E- Devices is not Specified\n",
     [](LaunchContext& c, const char* device) { c.device_text = "-d " + quote_shell_word(device); }},
    {{"--no", "--query", "--online-query-psid"}, ValueUse::kNone, true, nullptr,
     [](LaunchContext& c, const char*) { c.query_requested = true; }},
    {{"--sfx-info"}, ValueUse::kNone, false, nullptr,
     [](LaunchContext& c, const char*) { c.inspections.push_back(Inspection::kInfo); }},
    {{"--sfx-list"}, ValueUse::kNone, false, nullptr,
     [](LaunchContext& c, const char*) { c.inspections.push_back(Inspection::kList); }},
    {{"--sfx-check"}, ValueUse::kNone, false, nullptr,
     [](LaunchContext& c, const char*) { c.inspections.push_back(Inspection::kCheck); }},
    {{"--sfx-help"}, ValueUse::kNone, false, nullptr,
     [](LaunchContext& c, const char*) { c.inspections.push_back(Inspection::kHelp); }},
};

// The prefix of the launcher's own options.
constexpr char kLauncherPrefix[] = "--sfx-";
// "--sfx-extract-dir=DIR" is "--sfx-extract-dir DIR" in one word.
constexpr char kJoinedExtractDir[] = "--sfx-extract-dir=";

const LauncherOption* find_option(const char* word) {
  for (const LauncherOption& option : kLauncherOptions) {
    for (const char* const* spelling = option.spellings; *spelling != nullptr; ++spelling) {
      if (std::strcmp(word, *spelling) == 0) return &option;
    }
  }
  return nullptr;
}

bool starts_with(const char* word, const char* prefix) {
  return std::strncmp(word, prefix, std::strlen(prefix)) == 0;
}

// Where the name begins in a word meant for the launcher: one or more
// dashes, "sfx" in any case, then '-' or '_'. Such a word that is no option
// is a mistyped one (-sfx-check, --SFX_CHECK), never a word for the
// command, which would otherwise run with it. 0 for any other word.
size_t launcher_name_start(const char* word) {
  size_t at = std::strspn(word, "-");
  if (at == 0 || strncasecmp(word + at, "sfx", 3) != 0) return 0;
  at += 3;
  return word[at] == '-' || word[at] == '_' ? at + 1 : 0;
}

// The launcher's option nearest to a mistyped one, the name read up to an
// '=' (--sfx-extract_dir=/x); empty when none is near.
std::string nearest_launcher_option(const char* word) {
  std::string name = word + launcher_name_start(word);
  name = name.substr(0, name.find('='));
  std::vector<std::string> names;
  for (const LauncherOption& option : kLauncherOptions) {
    for (const char* const* spelling = option.spellings; *spelling != nullptr; ++spelling) {
      if (starts_with(*spelling, kLauncherPrefix)) {
        names.push_back(*spelling + std::strlen(kLauncherPrefix));
      }
    }
  }
  std::string nearest = nearest_word(name, names);
  return nearest.empty() ? nearest : kLauncherPrefix + nearest;
}

void forward_word(int position, const char* word, std::string& argument_text) {
  if (position > 1) argument_text += ' ';
  argument_text += quote_shell_word(word);
}

// Extract-only needs a named directory, unless the stored command lists
// the extraction itself or the run only inspects the package.
bool extract_only_is_usable(const LaunchContext& context, FILE* messages) {
  if (context.no_extract_list || !context.extract_only || context.extract_dir_given ||
      !context.inspections.empty()) {
    return true;
  }
  std::fputs(
      "-E- --sfx-extract-only option must be used in conjunction with --sfx-extract-dir "
      "option\n",
      messages);
  return false;
}

// A launcher word that no option of the table spells: the joined form of
// --sfx-extract-dir, or a refusal.
bool apply_unlisted_launcher_word(const char* word, LaunchContext& context, FILE* messages) {
  if (starts_with(word, kJoinedExtractDir)) {
    context.extract_dir_option = word + std::strlen(kJoinedExtractDir);
    context.extract_dir_given = true;
    return true;
  }
  std::string nearest = nearest_launcher_option(word);
  std::string hint = nearest.empty() ? "" : "did you mean " + nearest + "? ";
  std::fprintf(messages, "-E- Unknown launcher option %s; %s--sfx-help lists them\n",
               printable_text(word).c_str(), hint.c_str());
  return false;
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

bool parse_command_line(int argc, const char* const* argv, std::string& argument_text,
                        LaunchContext& context, FILE* messages) {
  context.program_name = program_name_from_path(argc > 0 && argv[0] ? argv[0] : "");
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    const LauncherOption* option = find_option(word);
    if (option == nullptr && launcher_name_start(word) != 0) {
      if (!apply_unlisted_launcher_word(word, context, messages)) return false;
      continue;
    }
    if (option == nullptr) {
      forward_word(i, word, argument_text);
      continue;
    }
    const char* value = nullptr;
    if (option->value_use != ValueUse::kNone) {
      if (i + 1 == argc) {
        std::fputs(option->missing_value_message, messages);
        return false;
      }
      value = argv[i + 1];
    }
    option->apply(context, value);
    if (option->passed_on) forward_word(i, word, argument_text);
    if (option->value_use == ValueUse::kTaken) ++i;
  }
  // An inspection runs nothing: no word goes anywhere.
  if (!context.inspections.empty()) argument_text.clear();
  return extract_only_is_usable(context, messages);
}

void print_launcher_help(bool lists_extract_only) {
  std::fputs("\nLODRIN OPTIONS\n", stdout);
  std::fputs("        --sfx-extract-dir <dir>       : Use <dir> for temporary files during execution\n",
             stdout);
  if (lists_extract_only) {
    std::fputs(
        "        --sfx-extract-only            : Do not execute, only extract files to a location\n"
        "                                        specified through the --sfx-extract-dir option\n",
        stdout);
  }
  std::fputs("\n", stdout);
}

void print_all_launcher_options(bool lists_extract_only) {
  print_launcher_help(lists_extract_only);
  std::fputs(
      "        --sfx-extract-dir=<dir>       : The same as --sfx-extract-dir <dir>\n"
      "        --sfx-no-pause                : Accepted; has no effect\n"
      "        --sfx-info                    : Show the stored commands and the attachment\n"
      "        --sfx-list                    : List the entries; mark those not written as\n"
      "                                        stored\n"
      "        --sfx-check                   : Read and check every entry in memory; write\n"
      "                                        nothing\n"
      "        --sfx-help                    : Show these options\n"
      "\n"
      "        These four extract nothing, run nothing and pass no word on; several\n"
      "        are answered in the order given. Any other word that begins with\n"
      "        dashes, sfx and - or _, in any letter case (-sfx-info, --SFX_LIST),\n"
      "        is refused.\n"
      "\n",
      stdout);
}

// Kept by the linker though no code reads it: it is read out of the image.
extern const char kMethodsRecord[] __attribute__((used, retain)) =
    LODRIN_METHODS_RECORD_PREFIX "0 8 93";

std::string version_line() {
  return kVersionLineRecord + sizeof LODRIN_VERSION_LINE_PREFIX - 1;
}

void print_version_line() { std::printf("%s\n", version_line().c_str()); }
