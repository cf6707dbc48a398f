// The directory step: what the plan makes ahead, before any entry starts.
#include "extract/plan_directories.h"

#include <set>
#include <string>

#include "base/memory_lines.h"
#include "extract/entry_names.h"
#include "extract/output_files.h"

namespace {

// The directory part of a file's name, without its last separator.
std::string directory_part(const std::string& name) {
  size_t end = static_cast<size_t>(last_name_component(name.c_str()) - name.c_str());
  return end == 0 ? std::string() : name.substr(0, end - 1);
}

// Makes what an output's first open would find missing, as a second open
// after a failed first one would: the name's directory part, cut at either
// separator, with its parents. Each directory is looked at once.
bool make_output_directories(int dir_fd, const std::string& name,
                             std::set<std::string>& present, FILE* messages) {
  std::string directory = file_system_directory(name);
  if (directory.empty() || present.count(directory) != 0) return true;
  // The output opens through whatever is there, a link to a directory too.
  if (!is_directory_at(dir_fd, directory.c_str(), Links::kFollowed) &&
      !make_directory_path(dir_fd, directory_part(name).c_str(), messages)) {
    return false;
  }
  present.insert(directory);
  return true;
}

}  // namespace

void make_planned_directories(int dir_fd, const std::vector<ListedEntry>& entries,
                              ExtractionPlan& plan) {
  if (!plan.directories_ahead) return;
  std::set<std::string> present;
  MemoryLines lines;
  for (size_t i = 0; i < plan.entry_count; ++i) {
    PlannedEntry& planned = plan.entries[i];
    if (planned.route == Route::kFailsAhead) break;
    const std::string& name = entries[i].name;
    // A name reaching outside gets no directory, whatever else fails it
    // first (an unsupported method is found before the name).
    if (is_unsafe_entry_name(name.c_str())) continue;
    bool directory = is_directory_entry(name);
    bool made = directory ? make_entry_directory(dir_fd, name.c_str(), lines.file())
                          : make_output_directories(dir_fd, name, present, lines.file());
    if (made) continue;
    // The entry fails where it would have: a directory entry at once, a
    // file once its data is opened and its output cannot be.
    plan.entry_count = i + 1;
    planned.route = directory ? Route::kFailsAhead : Route::kFailsAtOutput;
    plan.failure_lines = lines.take();
    plan.directories_ahead = false;
    return;
  }
}
