#include "extract/name_collisions.h"

#include <algorithm>
#include <cstdint>

#include "extract/entry_names.h"

namespace {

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

