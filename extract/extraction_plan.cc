#include "extract/extraction_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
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

// A polynomial hash of a text, kept as the text grows a byte at a time and
// joinable with the hash of a text that follows it.
struct TextHash {
  uint64_t value = 0;
  uint64_t power = 1;  // the base to the text's length

  static constexpr uint64_t kBase = 0x100000001b3;
  void append(char c) {
    value = value * kBase + static_cast<unsigned char>(c);
    power *= kBase;
  }
  TextHash joined(const TextHash& next) const {
    return {value * next.power + next.value, power * next.power};
  }
};

uint64_t hash_of(const std::string& text) {
  TextHash hash;
  for (char c : text) hash.append(c);
  return hash.value;
}

// Whether sorted holds text.
bool holds(const std::vector<std::string>& sorted, const std::string& text) {
  return std::binary_search(sorted.begin(), sorted.end(), text);
}

// Whether the name needs a directory where one of the files goes: a cut at
// any of its separators ("\" included, as directories are made there)
// before its end resolves to a file's name. The resolved form of each cut
// is hashed as the walk goes, so that the walk is linear in the name's
// length; a cut is resolved in full only when its hash is a file's.
bool needs_a_directory_among(const std::string& name, const std::vector<uint64_t>& file_hashes,
                             const std::vector<std::string>& files) {
  TextHash resolved;  // the components before the current one, joined by "/"
  bool resolved_empty = true;
  TextHash component;
  size_t component_start = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (!is_name_separator(name[i])) {
      component.append(name[i]);
      continue;
    }
    // Empty and "." components vanish.
    size_t length = i - component_start;
    bool counts = length > 0 && !(length == 1 && name[component_start] == '.');
    if (i >= 1) {
      TextHash cut = resolved;
      if (counts) {
        if (!resolved_empty) cut.append('/');
        cut = cut.joined(component);
      }
      if (std::binary_search(file_hashes.begin(), file_hashes.end(), cut.value) &&
          holds(files, resolved_name(name.substr(0, i)))) {
        return true;
      }
    }
    // A "\" cuts a directory, but only "/" ends a component.
    if (name[i] == '\\') {
      component.append(name[i]);
      continue;
    }
    if (counts) {
      if (!resolved_empty) resolved.append('/');
      resolved = resolved.joined(component);
      resolved_empty = false;
    }
    component = TextHash();
    component_start = i + 1;
  }
  return false;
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

// Memory grows with the names' total length alone, whatever their depth:
// the resolved names are sorted once, so that the same name twice lies side
// by side, and each name is walked once against the files' hashes.
bool names_collide(const std::vector<const std::string*>& names) {
  std::vector<std::string> resolved;
  std::vector<std::string> files;
  resolved.reserve(names.size());
  for (const std::string* name : names) {
    resolved.push_back(resolved_name(*name));
    if (!is_directory_entry(*name)) files.push_back(resolved.back());
  }
  std::sort(resolved.begin(), resolved.end());
  if (std::adjacent_find(resolved.begin(), resolved.end()) != resolved.end()) return true;
  resolved = std::vector<std::string>();
  std::sort(files.begin(), files.end());
  std::vector<uint64_t> file_hashes;
  file_hashes.reserve(files.size());
  for (const std::string& file : files) file_hashes.push_back(hash_of(file));
  std::sort(file_hashes.begin(), file_hashes.end());
  for (const std::string* name : names) {
    if (needs_a_directory_among(*name, file_hashes, files)) return true;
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
