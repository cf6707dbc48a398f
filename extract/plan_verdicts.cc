#include "extract/plan_verdicts.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "base/printable_text.h"
#include "extract/entry_names.h"
#include "extract/name_collisions.h"

namespace {

// The last component as the file system sees it, after the last "/".
bool names_dot_last(const std::string& name) {
  size_t end = name.find_last_not_of('/');
  if (end == std::string::npos) return false;
  size_t start = name.rfind('/', end);
  start = start == std::string::npos ? 0 : start + 1;
  return name.compare(start, end + 1 - start, ".") == 0;
}

// An empty or encrypted entry of nothing reads as nothing, which matches a
// CRC of 0; any other encrypted data is read undecrypted and fails.
bool fails_encrypted(const ListedEntry& entry) {
  return entry.encrypted && !(entry.uncompressed_size == 0 && entry.crc == 0);
}

// The extraction directory as the entries leave it, by name only: what each
// mkdir and open of the extractor would find, for a directory that starts
// empty. Paths are kept as hashes of their resolved names, so that memory
// grows with what is made, not with the names' lengths.
class FreshDirectory {
 public:
  // Past this many files and directories (some 8 MB) the rest are not
  // followed.
  static constexpr size_t kMostNodes = 1u << 17;

  bool full() const { return nodes_.size() >= kMostNodes; }
  // The entry whose file or directory was last found in the way.
  size_t blocker() const { return blocker_; }

  // As mkdirat: 0, or ENOENT, ENOTDIR, EEXIST.
  int make_directory(const std::string& path, size_t entry) {
    if (path.empty()) return ENOENT;
    std::string resolved = resolved_name(path);
    if (resolved.empty()) return EEXIST;
    int parents = check_parents(resolved);
    if (parents != 0) return parents;
    const Node* node = find(resolved);
    if (node != nullptr) {
      if (!node->directory) blocker_ = node->entry;
      return EEXIST;
    }
    if (names_dot_last(path)) return ENOENT;
    nodes_[hash(resolved)] = {true, entry};
    return 0;
  }

  // As the extractor's make_directory_path: the whole path, else each cut
  // at either separator; only a missing parent stops it.
  bool make_directory_path(std::string path, size_t entry) {
    if (path.empty()) return false;
    if (path.back() == '/') path.pop_back();
    if (make_directory(path, entry) == 0) return true;
    for (size_t i = 1;; ++i) {
      bool at_end = i >= path.size();
      if (!at_end && !is_name_separator(path[i])) continue;
      if (make_directory(path.substr(0, i), entry) == ENOENT) return false;
      if (at_end) return true;
    }
  }

  // As the extractor's make_entry_directory.
  bool make_entry_directory(const std::string& name, size_t entry) {
    int made = make_directory(name, entry);
    if (made == 0) return true;
    if (made == ENOENT) make_directory_path(name, entry);
    return is_directory(name);
  }

  // As an open that creates or truncates; replaced names the entry whose
  // file it truncates, else stays SIZE_MAX.
  bool create_file(const std::string& name, size_t entry, size_t& replaced) {
    replaced = SIZE_MAX;
    if (name.empty() || names_dot_last(name)) return false;
    std::string resolved = resolved_name(name);
    if (check_parents(resolved) != 0) return false;
    auto found = nodes_.find(hash(resolved));
    if (found != nodes_.end() && found->second.directory) {
      blocker_ = found->second.entry;
      return false;
    }
    if (found != nodes_.end()) {
      replaced = found->second.entry;
      found->second.entry = entry;
      return true;
    }
    nodes_[hash(resolved)] = {false, entry};
    return true;
  }

  // As the extractor opens an output: once, then again after making the
  // directories of the name's directory part.
  bool open_output(const std::string& name, size_t entry, size_t& replaced) {
    if (create_file(name, entry, replaced)) return true;
    size_t directory_end = static_cast<size_t>(last_name_component(name.c_str()) - name.c_str());
    if (directory_end == 0) return false;
    make_directory_path(name.substr(0, directory_end - 1), entry);
    return create_file(name, entry, replaced);
  }

 private:
  struct Node {
    bool directory;
    size_t entry;
  };

  // FNV-1a over the resolved name, which hashes a name's directories on
  // the way.
  static constexpr uint64_t kHashStart = 0xcbf29ce484222325ull;
  static uint64_t hash_on(uint64_t value, unsigned char c) {
    return (value ^ c) * 0x100000001b3ull;
  }
  static uint64_t hash(const std::string& resolved) {
    uint64_t value = kHashStart;
    for (unsigned char c : resolved) value = hash_on(value, c);
    return value;
  }

  const Node* find_hash(uint64_t key) const {
    auto found = nodes_.find(key);
    return found == nodes_.end() ? nullptr : &found->second;
  }
  const Node* find(const std::string& resolved) const { return find_hash(hash(resolved)); }

  // Every directory above the resolved name must be there as a directory.
  int check_parents(const std::string& resolved) {
    uint64_t prefix = kHashStart;
    for (unsigned char c : resolved) {
      if (c == '/') {
        const Node* node = find_hash(prefix);
        if (node == nullptr) return ENOENT;
        if (!node->directory) {
          blocker_ = node->entry;
          return ENOTDIR;
        }
      }
      prefix = hash_on(prefix, c);
    }
    return 0;
  }

  bool is_directory(const std::string& name) {
    if (name.empty()) return false;
    std::string resolved = resolved_name(name);
    if (resolved.empty()) return true;
    if (check_parents(resolved) != 0) return false;
    const Node* node = find(resolved);
    if (node != nullptr && !node->directory) blocker_ = node->entry;
    return node != nullptr && node->directory;
  }

  std::unordered_map<uint64_t, Node> nodes_;
  size_t blocker_ = SIZE_MAX;
};

EntryVerdict fails(VerdictReason reason, size_t other = 0) {
  return {Verdict::kFailsRun, reason, other};
}

// Before the file system is asked: the name and the record alone.
bool judge_record(const ListedEntry& entry, EntryVerdict& verdict) {
  const std::string& name = entry.name;
  if (is_entry_name_too_long(entry.stored_name_length)) {
    verdict = fails(VerdictReason::kNameTooLong);
  } else if (is_directory_entry(name)) {
    if (is_unsafe_entry_name(name.c_str())) {
      verdict = {Verdict::kPassedOver, VerdictReason::kUnsafeName, 0};
    } else if (name.empty()) {
      verdict = fails(VerdictReason::kNoFileName);
    } else {
      return false;
    }
  } else if (!is_supported_method(entry.compression_method)) {
    // Its data is opened before its name is looked at.
    verdict = fails(VerdictReason::kUnsupportedMethod);
  } else if (is_unsafe_entry_name(name.c_str())) {
    verdict = {Verdict::kPassedOver, VerdictReason::kUnsafeName, 0};
  } else if (names_dot_last(name)) {
    verdict = fails(VerdictReason::kNoFileName);
  } else {
    return false;
  }
  return true;
}

// Follows the entries through a fresh directory, each as it comes.
void judge_paths(const std::vector<ListedEntry>& entries, std::vector<EntryVerdict>& verdicts) {
  FreshDirectory directory;
  for (size_t i = 0; i < entries.size() && !directory.full(); ++i) {
    EntryVerdict& verdict = verdicts[i];
    if (verdict.verdict != Verdict::kWritten) continue;
    const std::string& name = entries[i].name;
    size_t replaced = SIZE_MAX;
    bool made = is_directory_entry(name) ? directory.make_entry_directory(name, i)
                                        : directory.open_output(name, i, replaced);
    if (!made) {
      verdict = fails(VerdictReason::kPathTaken, directory.blocker());
    } else if (replaced != SIZE_MAX && verdicts[replaced].verdict == Verdict::kWritten) {
      verdicts[replaced] = {Verdict::kPassedOver, VerdictReason::kReplaced, i};
    }
  }
}

std::string quoted_name(const std::vector<ListedEntry>& entries, size_t index) {
  return index < entries.size() ? "entry '" + printable_text(entries[index].name) + "'"
                                 : "another entry";
}

// A placeholder records no size: such an entry is counted as the most it
// may write instead.
bool recorded_beyond_data(const ListedEntry& entry) {
  if (entry.uncompressed_size == kZip64SizePlaceholder) return false;
  uint64_t data = entry.compressed_size;
  if (entry.compression_method == kMethodStored) return entry.uncompressed_size > data;
  if (entry.compression_method == kMethodZstd) {
    return data <= UINT64_MAX / kMostZstdRatio && entry.uncompressed_size > data * kMostZstdRatio;
  }
  if (entry.compression_method != kMethodDeflated) return false;
  if (data > (UINT64_MAX - kDeflateSlack) / kMostDeflateRatio) return false;
  return entry.uncompressed_size > data * kMostDeflateRatio + kDeflateSlack;
}

// Extents in order of their start; one that starts before the furthest end
// so far overlaps the extent that reaches there, and the later of the two
// in archive order carries it.
void judge_overlaps(const std::vector<EntryExtent>& extents, std::vector<EntryVerdict>& verdicts) {
  std::vector<size_t> order;
  for (size_t i = 0; i < extents.size(); ++i) {
    if (extents[i].end > extents[i].start) order.push_back(i);
  }
  std::sort(order.begin(), order.end(), [&extents](size_t a, size_t b) {
    return extents[a].start != extents[b].start ? extents[a].start < extents[b].start : a < b;
  });
  size_t reaching = SIZE_MAX;
  for (size_t i : order) {
    if (reaching != SIZE_MAX && extents[i].start < extents[reaching].end) {
      size_t later = std::max(i, reaching);
      if (!refuses_archive(verdicts[later])) {
        verdicts[later] = fails(VerdictReason::kDataOverlaps, std::min(i, reaching));
      }
    }
    if (reaching == SIZE_MAX || extents[i].end > extents[reaching].end) reaching = i;
  }
}

std::string describe_size_beyond_data(const ListedEntry& entry) {
  std::string recorded = "its recorded size of " + std::to_string(entry.uncompressed_size) +
                         " bytes is more than ";
  std::string data = std::to_string(entry.compressed_size);
  if (entry.compression_method == kMethodStored) return recorded + "its " + data + " stored bytes";
  if (entry.compression_method == kMethodZstd) {
    return recorded + data + " bytes of Zstandard data can hold (at most " +
           std::to_string(kMostZstdRatio) + " bytes each)";
  }
  return recorded + data + " bytes of deflated data can hold (at most " +
         std::to_string(kMostDeflateRatio) + " bytes each)";
}

}  // namespace

bool refuses_archive(const EntryVerdict& verdict) {
  switch (verdict.reason) {
    case VerdictReason::kNulInName:
    case VerdictReason::kSizeBeyondData:
    case VerdictReason::kDataOverlaps:
      return true;
    default:
      return false;
  }
}

std::vector<EntryVerdict> judge_refusals(const std::vector<ListedEntry>& entries,
                                         const std::vector<EntryExtent>& extents) {
  std::vector<EntryVerdict> verdicts(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].name.find('\0') != std::string::npos) {
      verdicts[i] = fails(VerdictReason::kNulInName);
    } else if (recorded_beyond_data(entries[i])) {
      verdicts[i] = fails(VerdictReason::kSizeBeyondData);
    }
  }
  judge_overlaps(extents, verdicts);
  return verdicts;
}

bool is_archive_refused(const ArchiveFile& file, const std::vector<ListedEntry>& entries) {
  std::vector<EntryVerdict> verdicts = judge_refusals(entries, read_entry_extents(file, entries));
  return std::any_of(verdicts.begin(), verdicts.end(), refuses_archive);
}

std::vector<EntryVerdict> judge_entries(const std::vector<ListedEntry>& entries,
                                        bool names_collide) {
  std::vector<EntryVerdict> verdicts(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) judge_record(entries[i], verdicts[i]);
  if (names_collide) judge_paths(entries, verdicts);
  for (size_t i = 0; i < entries.size(); ++i) {
    // The output opens (and truncates) before the data is read.
    if (verdicts[i].verdict == Verdict::kWritten && !is_directory_entry(entries[i].name) &&
        fails_encrypted(entries[i])) {
      verdicts[i] = fails(VerdictReason::kEncrypted);
    }
  }
  return verdicts;
}

std::string describe_verdict(const std::vector<ListedEntry>& entries, size_t index,
                             const EntryVerdict& verdict) {
  const ListedEntry& entry = entries[index];
  switch (verdict.reason) {
    case VerdictReason::kNone: return "written";
    case VerdictReason::kUnsafeName:
      return "absolute name or one with a \"..\" component (\"/\" and \"\\\" both separate), "
             "which the launcher passes over";
    case VerdictReason::kReplaced:
      return "replaced by " + quoted_name(entries, verdict.other) + ", a later file of the same name";
    case VerdictReason::kNameTooLong:
      return "name of " + std::to_string(entry.stored_name_length) +
             " bytes (256 or more), too long for the launcher to write";
    case VerdictReason::kUnsupportedMethod:
      return "compression method " + std::to_string(entry.compression_method) +
             ", which the launcher cannot unpack (only stored, deflated and Zstandard)";
    case VerdictReason::kEncrypted:
      return "encrypted, and the launcher opens entries without a password";
    case VerdictReason::kNoFileName:
      return "a name that leaves nothing to write a file or directory to";
    case VerdictReason::kPathTaken:
      return "cannot be written: " + quoted_name(entries, verdict.other) +
             " stands in its way (a file where a directory is needed, or the other way round)";
    case VerdictReason::kNulInName:
      return "its name holds a NUL byte, where the name the launcher writes would end";
    case VerdictReason::kSizeBeyondData:
      return describe_size_beyond_data(entry);
    case VerdictReason::kDataOverlaps:
      return "its data overlaps that of " + quoted_name(entries, verdict.other);
  }
  return std::string();
}

std::string describe_refusal(const std::vector<ListedEntry>& entries, size_t index,
                             const EntryVerdict& verdict) {
  return "error: " + quoted_name(entries, index) + ": " + describe_verdict(entries, index, verdict) +
         "\n";
}

std::vector<std::string> describe_warnings(const std::vector<ListedEntry>& entries, size_t index) {
  const ListedEntry& entry = entries[index];
  std::vector<std::string> warnings;
  if (!is_directory_entry(entry.name) &&
      records_symbolic_link(entry.version_made_by, entry.external_attributes)) {
    warnings.push_back(
        "a symbolic link, which the launcher writes as a plain file holding the link's target");
  }
  if (entry.uncompressed_size == kZip64SizePlaceholder) {
    warnings.push_back(
        "its size is recorded as 0xFFFFFFFF and the launcher reads no Zip64 record: counted as "
        "4 GiB - 1, the most it may write");
  }
  return warnings;
}
