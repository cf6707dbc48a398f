#include "extract/extraction_plan.h"

#include <sys/stat.h>

#include <set>

#include "extract/entry_names.h"
#include "extract/output_files.h"

namespace {

bool is_directory_entry(const std::string& name) {
  return *last_name_component(name.c_str()) == '\0';
}

// The directory part of a file's name, without its last separator.
std::string directory_part(const std::string& name) {
  size_t end = static_cast<size_t>(last_name_component(name.c_str()) - name.c_str());
  return end == 0 ? std::string() : name.substr(0, end - 1);
}

void fail_ahead(ExtractionPlan& plan, size_t index, PlannedFailure failure,
                std::string messages) {
  plan.entry_count = index + 1;
  plan.failure = failure;
  plan.failure_messages = std::move(messages);
}

// The first name too long fails its entry; nothing after it starts. Only
// the part handed over is known, so it is reported like an output.
void find_name_too_long(const std::vector<ListedEntry>& entries, ExtractionPlan& plan) {
  plan.entry_count = entries.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (plan.verdicts[i].reason != VerdictReason::kNameTooLong) continue;
    std::string messages;
    append_message(messages, "error opening %s\n", entries[i].name.c_str());
    fail_ahead(plan, i, PlannedFailure::kNameTooLong, std::move(messages));
    return;
  }
}

// The directory the file system looks in for the name: up to its last "/".
std::string file_system_directory(const std::string& name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

bool is_directory_at(int dir_fd, const std::string& path) {
  struct stat status;
  return fstatat(dir_fd, path.c_str(), &status, 0) == 0 && S_ISDIR(status.st_mode);
}

// Makes what an output's first open would find missing, as a second open
// after a failed first one would: the name's directory part, cut at either
// separator, with its parents. Each directory is looked at once.
bool make_output_directories(int dir_fd, const std::string& name,
                             std::set<std::string>& present, std::string& messages) {
  std::string directory = file_system_directory(name);
  if (directory.empty() || present.count(directory) != 0) return true;
  if (!is_directory_at(dir_fd, directory) &&
      !make_directory_path(dir_fd, directory_part(name).c_str(), messages)) {
    return false;
  }
  present.insert(directory);
  return true;
}

// Makes the directories in archive order, until one cannot be made.
void make_needed_directories(int dir_fd, const std::vector<ListedEntry>& entries,
                             ExtractionPlan& plan) {
  std::set<std::string> present;
  size_t count = plan.failure == PlannedFailure::kNone ? plan.entry_count : plan.entry_count - 1;
  for (size_t i = 0; i < count; ++i) {
    const std::string& name = entries[i].name;
    if (plan.verdicts[i].reason == VerdictReason::kUnsafeName) continue;
    std::string messages;
    if (!is_directory_entry(name)) {
      if (make_output_directories(dir_fd, name, present, messages)) continue;
      fail_ahead(plan, i, PlannedFailure::kOutputDirectory, std::move(messages));
      return;
    }
    if (make_entry_directory(dir_fd, name.c_str(), messages)) continue;
    fail_ahead(plan, i, PlannedFailure::kDirectoryEntry, std::move(messages));
    return;
  }
  plan.directories_made = true;
}

// A share ends where the directory changes, or before it would hold more
// than this; a larger entry is a share of its own.
constexpr unsigned long long kShareBytes = 4ull << 20;
constexpr size_t kShareEntries = 1024;

std::vector<size_t> plan_shares(const std::vector<ListedEntry>& entries, size_t count) {
  std::vector<size_t> starts;
  unsigned long long bytes = 0;
  for (size_t i = 0; i < count; ++i) {
    const ListedEntry& entry = entries[i];
    unsigned long long size =
        entry.uncompressed_size != kZip64SizePlaceholder ? entry.uncompressed_size : 0;
    bool new_share = starts.empty() || bytes + size > kShareBytes ||
                     i - starts.back() >= kShareEntries ||
                     file_system_directory(entry.name) !=
                         file_system_directory(entries[i - 1].name);
    if (new_share) {
      starts.push_back(i);
      bytes = 0;
    }
    bytes += size;
  }
  return starts;
}

}  // namespace

std::string resolved_name(const std::string& name) {
  std::string resolved;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '/') continue;
    std::string component = name.substr(start, i - start);
    start = i + 1;
    if (component.empty() || component == ".") continue;
    if (!resolved.empty()) resolved += '/';
    resolved += component;
  }
  return resolved;
}

bool names_collide(const std::vector<const std::string*>& names) {
  std::set<std::string> occupied;
  std::set<std::string> directories;
  for (const std::string* name : names) {
    if (!occupied.insert(resolved_name(*name)).second) return true;
    // Directories are made at each separator, "\" included.
    for (size_t i = 1; i < name->size(); ++i) {
      if (is_name_separator((*name)[i])) directories.insert(resolved_name(name->substr(0, i)));
    }
  }
  for (const std::string* name : names) {
    if (!is_directory_entry(*name) && directories.count(resolved_name(*name)) != 0) return true;
  }
  return false;
}

ExtractionPlan plan_entries(const std::vector<ListedEntry>& entries) {
  ExtractionPlan plan;
  // Names up to the first one too long: nothing after it starts.
  std::vector<const std::string*> names;
  for (const ListedEntry& entry : entries) {
    if (is_entry_name_too_long(entry.stored_name_length)) break;
    if (!is_unsafe_entry_name(entry.name.c_str())) names.push_back(&entry.name);
  }
  plan.names_collide = names_collide(names);
  plan.verdicts = judge_entries(entries, plan.names_collide);
  find_name_too_long(entries, plan);
  for (size_t i = 0; i < plan.entry_count; ++i) {
    if (entries[i].uncompressed_size != kZip64SizePlaceholder) {
      plan.total_size += entries[i].uncompressed_size;
    }
  }
  return plan;
}

ExtractionPlan plan_extraction(int dir_fd, const std::vector<ListedEntry>& entries) {
  ExtractionPlan plan = plan_entries(entries);
  if (!plan.names_collide) make_needed_directories(dir_fd, entries, plan);
  plan.share_starts = plan_shares(entries, plan.entry_count);
  return plan;
}

ExtractionPlan plan_check(const std::vector<ListedEntry>& entries) {
  ExtractionPlan plan = plan_entries(entries);
  plan.entry_count = entries.size();
  plan.failure = PlannedFailure::kNone;
  plan.failure_messages.clear();
  plan.names_collide = false;
  plan.total_size = 0;
  for (const ListedEntry& entry : entries) {
    if (entry.uncompressed_size != kZip64SizePlaceholder) plan.total_size += entry.uncompressed_size;
  }
  plan.directories_made = true;
  plan.share_starts = plan_shares(entries, plan.entry_count);
  return plan;
}
