#include "tools/attachment_checks.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "base/printable_text.h"
#include "command/near_words.h"
#include "extract/entry_names.h"
#include "extract/extraction_plan.h"
#include "tools/generator_messages.h"

namespace {

// What the shell would read as more than the letters of a file name, or
// what expands before it runs: the word cannot be looked up as it is.
constexpr char kNotPlain[] = "'\"$\\*?[`;|&<>()%\n";
constexpr char kBlanks[] = " \t";

const char* const kCommandPlaceholders[] = {"%argv%", "%current-dir%", "%ca-bundle.crt%"};
const char* const kExtraToolPlaceholders[] = {"%device%"};

// What a placeholder's name is made of, and what a mistyped one may be:
// letters of either case, digits, dots, dashes and underscores.
bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '-' || c == '_';
}

template <size_t N>
bool is_one_of(const std::string& word, const char* const (&words)[N]) {
  return std::find_if(std::begin(words), std::end(words),
                      [&word](const char* known) { return word == known; }) != std::end(words);
}

// The launcher writes the entry as a file with the mode its record holds;
// a link would be a file holding the link's target.
bool is_executable_file(const ListedEntry& entry, const EntryVerdict& verdict) {
  unsigned mode = static_cast<unsigned>(entry.external_attributes >> 16);
  return verdict.verdict == Verdict::kWritten && !is_directory_entry(entry.name) &&
         !S_ISLNK(mode) && (mode & 0111) != 0;
}

bool names_executable_file(const std::string& word, const ArchivePlan& archive) {
  if (word.empty() || word[0] == '/') return false;
  std::string target = resolved_name(word);
  for (size_t i = 0; i < archive.entries.size(); ++i) {
    const ListedEntry& entry = archive.entries[i];
    if (is_executable_file(entry, archive.plan.entries[i].verdict) &&
        resolved_name(entry.name) == target) {
      return true;
    }
  }
  return false;
}

std::string first_word(const std::string& command) {
  return command.substr(0, command.find_first_of(kBlanks));
}

bool is_plain(const std::string& word) { return word.find_first_of(kNotPlain) == std::string::npos; }

std::string what_is_checked(bool extra_tool) {
  return extra_tool ? "the extra tool command" : "the command";
}

std::string not_executable(const std::string& what, const std::string& word) {
  return what + "'s first word '" + printable_text(word) +
         "' is not an executable file in the attached directory";
}

void check_first_word(const std::string& command, const std::string& what,
                      const ArchivePlan& archive, std::vector<CommandFinding>& findings) {
  std::string word = first_word(command);
  if (!is_plain(word)) {
    findings.push_back(
        {false, "cannot check " + what + "'s first word '" + printable_text(word) + "'"});
  } else if (!names_executable_file(word, archive)) {
    findings.push_back({true, not_executable(what, word)});
  }
}

// A % and three or more name characters, with the % that closes it when
// one follows: %argv%, %ARGV%, %current_dir%, or %argv left open. Fewer
// name characters (date +%Y-%m-%d) are left alone.
struct PercentWord {
  std::string text;
  std::string name;  // without the % signs
  bool closed;
};

std::vector<PercentWord> percent_words(const std::string& command) {
  std::vector<PercentWord> words;
  for (size_t i = 0; i < command.size(); ++i) {
    if (command[i] != '%') continue;
    size_t end = i + 1;
    while (end < command.size() && is_name_character(command[end])) ++end;
    if (end - i - 1 < 3) continue;
    bool closed = end < command.size() && command[end] == '%';
    words.push_back({command.substr(i, end + (closed ? 1 : 0) - i),
                     command.substr(i + 1, end - i - 1), closed});
    i = closed ? end : end - 1;
  }
  return words;
}

template <size_t N>
std::vector<std::string> names_of(const char* const (&placeholders)[N]) {
  std::vector<std::string> names;
  for (const char* placeholder : placeholders) {
    names.emplace_back(placeholder + 1, std::strlen(placeholder) - 2);
  }
  return names;
}

// The placeholder the name was probably meant to be, when one is near.
std::string meant_placeholder(const std::string& name, bool extra_tool) {
  std::string nearest = nearest_word(
      name, extra_tool ? names_of(kExtraToolPlaceholders) : names_of(kCommandPlaceholders));
  return nearest.empty() ? nearest : "%" + nearest + "%";
}

// A %word% that no command expands; or, left open, one near a placeholder.
// Passed on as it is, the packaged program would get the text instead of the
// value.
void check_unknown_placeholder(const PercentWord& word, bool extra_tool, const std::string& what,
                               bool allow_unknown, std::vector<CommandFinding>& findings) {
  std::string meant = meant_placeholder(word.name, extra_tool);
  if (!word.closed && meant.empty()) return;
  std::string text = what + " holds " + word.text;
  if (word.closed) {
    text += allow_unknown ? ", which is no placeholder and is passed on as it is"
                          : ", which is no placeholder";
  } else {
    text += allow_unknown ? " with no closing %, which is passed on as it is"
                          : " with no closing %";
  }
  if (!meant.empty()) {
    text += "; did you mean " + meant + "?";
  } else {
    text += extra_tool ? " (placeholders: %device%)"
                       : " (placeholders: %argv%, %current-dir%, %ca-bundle.crt%)";
  }
  findings.push_back({!allow_unknown, text});
}

}  // namespace

std::vector<CommandFinding> check_command_placeholders(const std::string& command,
                                                       bool extra_tool, bool allow_unknown) {
  std::string what = what_is_checked(extra_tool);
  std::vector<CommandFinding> findings;
  std::set<std::string> seen;
  for (const PercentWord& word : percent_words(command)) {
    if (!seen.insert(word.text).second) continue;
    bool expanded_here = extra_tool ? is_one_of(word.text, kExtraToolPlaceholders)
                                    : is_one_of(word.text, kCommandPlaceholders);
    bool expanded_elsewhere = extra_tool ? is_one_of(word.text, kCommandPlaceholders)
                                         : is_one_of(word.text, kExtraToolPlaceholders);
    if (expanded_elsewhere) {
      findings.push_back({false, what + " holds " + word.text +
                                     (extra_tool ? ", which only the command expands"
                                                 : ", which only the extra tool command expands") +
                                     "; it is passed on as it is"});
    } else if (!expanded_here) {
      check_unknown_placeholder(word, extra_tool, what, allow_unknown, findings);
    }
  }
  // Looked for as the launcher looks for it, text or not.
  if (!extra_tool && command.find("%argv%") == std::string::npos) {
    findings.push_back(
        {false, "the command holds no %argv%: the arguments given to the package never reach it"});
  }
  return findings;
}

bool first_word_runs_in_tree(const std::string& command, bool extra_tool, const std::string& dir,
                             FILE* messages) {
  std::string word = first_word(command);
  if (!is_plain(word)) return true;
  struct stat info;
  bool executable = !word.empty() && word[0] != '/' &&
                    stat((dir + "/" + word).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                    (info.st_mode & 0111) != 0;
  return executable || report_failure(messages, not_executable(what_is_checked(extra_tool), word));
}

std::vector<CommandFinding> check_stored_command(const std::string& command, bool extra_tool,
                                                 const ArchivePlan& archive,
                                                 bool allow_unknown_placeholders) {
  std::vector<CommandFinding> findings;
  check_first_word(command, what_is_checked(extra_tool), archive, findings);
  for (CommandFinding& finding :
       check_command_placeholders(command, extra_tool, allow_unknown_placeholders)) {
    findings.push_back(std::move(finding));
  }
  return findings;
}
