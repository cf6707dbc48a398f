#include "tools/attachment_checks.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "extract/archive_file.h"
#include "extract/entry_names.h"
#include "extract/extraction_plan.h"
#include "tools/entry_checks.h"

namespace {

// What the shell would read as more than the letters of a file name, or
// what expands before it runs: the word cannot be looked up as it is.
constexpr char kNotPlain[] = "'\"$\\*?[`;|&<>()%\n";
constexpr char kBlanks[] = " \t";

const char* const kCommandPlaceholders[] = {"%argv%", "%current-dir%", "%ca-bundle.crt%"};
const char* const kExtraToolPlaceholders[] = {"%device%"};

bool is_placeholder_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

template <size_t N>
bool is_one_of(const std::string& word, const char* const (&words)[N]) {
  return std::find_if(std::begin(words), std::end(words),
                      [&word](const char* known) { return word == known; }) != std::end(words);
}

// The launcher writes the entry as a file with the mode its record holds;
// a link would be a file holding the link's target.
bool is_executable_file(const AttachmentEntry& entry) {
  unsigned mode = static_cast<unsigned>(entry.info.external_fa >> 16);
  return entry.verdict.verdict == Verdict::kWritten &&
         !is_directory_entry(entry.name) && !S_ISLNK(mode) &&
         (mode & 0111) != 0;
}

bool names_executable_file(const std::string& word, const std::vector<AttachmentEntry>& entries) {
  if (word.empty() || word[0] == '/') return false;
  std::string target = resolved_name(word);
  return std::any_of(entries.begin(), entries.end(), [&target](const AttachmentEntry& entry) {
    return is_executable_file(entry) && resolved_name(entry.name) == target;
  });
}

std::string first_word(const std::string& command) {
  return command.substr(0, command.find_first_of(kBlanks));
}

bool is_plain(const std::string& word) { return word.find_first_of(kNotPlain) == std::string::npos; }

std::string what_is_checked(bool extra_tool) {
  return extra_tool ? "the extra tool command" : "the command";
}

std::string not_executable(const std::string& what, const std::string& word) {
  return what + "'s first word '" + word + "' is not an executable file in the attached directory";
}

void check_first_word(const std::string& command, const std::string& what,
                      const std::vector<AttachmentEntry>& entries,
                      std::vector<CommandFinding>& findings) {
  std::string word = first_word(command);
  if (!is_plain(word)) {
    findings.push_back({false, "cannot check " + what + "'s first word '" + word + "'"});
  } else if (!names_executable_file(word, entries)) {
    findings.push_back({true, not_executable(what, word)});
  }
}

// Every %word% of three or more placeholder characters.
std::vector<std::string> percent_words(const std::string& command) {
  std::vector<std::string> words;
  for (size_t i = 0; i < command.size(); ++i) {
    if (command[i] != '%') continue;
    size_t end = i + 1;
    while (end < command.size() && is_placeholder_character(command[end])) ++end;
    if (end < command.size() && command[end] == '%' && end - i - 1 >= 3) {
      words.push_back(command.substr(i, end + 1 - i));
      i = end;
    }
  }
  return words;
}

void check_placeholders(const std::string& command, bool extra_tool, const std::string& what,
                        std::vector<CommandFinding>& findings) {
  std::set<std::string> seen;
  for (const std::string& word : percent_words(command)) {
    if (!seen.insert(word).second) continue;
    bool expanded_here = extra_tool ? is_one_of(word, kExtraToolPlaceholders)
                                    : is_one_of(word, kCommandPlaceholders);
    if (expanded_here) continue;
    bool expanded_elsewhere = extra_tool ? is_one_of(word, kCommandPlaceholders)
                                         : is_one_of(word, kExtraToolPlaceholders);
    std::string text = what + " holds " + word;
    if (expanded_elsewhere) {
      text += extra_tool ? ", which only the command expands"
                         : ", which only the extra tool command expands";
      text += "; it is passed on as it is";
    } else {
      text += ", which is no placeholder and is passed on as it is (placeholders: ";
      text += extra_tool ? "%device%" : "%argv%, %current-dir%, %ca-bundle.crt%";
      text += ")";
    }
    findings.push_back({false, text});
  }
}

}  // namespace

AttachmentEntries read_attachment_entries(const ArchiveSource& source) {
  AttachmentEntries result;
  ArchivePlan archive = read_archive_plan(source);
  result.opened = archive.opened;
  result.listed = archive.listed;
  result.listing_failure = archive.listing_failure;
  if (!result.listing_failure.empty() && result.listing_failure.back() == '\n') {
    result.listing_failure.pop_back();
  }
  if (!archive.listed) return result;
  ArchiveFile file = open_archive_file(source);
  if (file.handle == nullptr) {
    result.opened = false;
    return result;
  }
  for (size_t i = 0; i < archive.entries.size(); ++i) {
    AttachmentEntry entry;
    entry.position = archive.entries[i].position;
    entry.verdict = archive.plan.entries[i].verdict;
    if (unzGoToFilePos64(file.handle, &entry.position) != UNZ_OK ||
        !read_entry_record(file.handle, entry.info, entry.name)) {
      std::memset(&entry.info, 0, sizeof entry.info);
      entry.name = archive.entries[i].name;
    }
    if (entry.verdict.verdict != Verdict::kWritten) {
      entry.reason = describe_verdict(archive.entries, archive.plan, i);
    }
    result.entries.push_back(std::move(entry));
  }
  unzClose(file.handle);
  return result;
}

std::string refuse_first_word_in_tree(const std::string& command, bool extra_tool,
                                      const std::string& dir) {
  std::string word = first_word(command);
  if (!is_plain(word)) return std::string();
  struct stat info;
  bool executable = !word.empty() && word[0] != '/' &&
                    stat((dir + "/" + word).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                    (info.st_mode & 0111) != 0;
  return executable ? std::string() : not_executable(what_is_checked(extra_tool), word);
}

std::vector<CommandFinding> check_stored_command(const std::string& command, bool extra_tool,
                                                 const std::vector<AttachmentEntry>& entries) {
  std::string what = what_is_checked(extra_tool);
  std::vector<CommandFinding> findings;
  check_first_word(command, what, entries, findings);
  check_placeholders(command, extra_tool, what, findings);
  return findings;
}
