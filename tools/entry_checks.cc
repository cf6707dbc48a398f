/*
 * Spots an entry that would be unpacked otherwise than it was stored, and recovers the full name
 * of one whose listed name was cut. The full name comes from opening the archive a second time at
 * the entry's remembered position; a failure on the way falls back to the listed name.
 */
#include "tools/entry_checks.h"

#include <minizip/unzip.h>

#include "extract/entry_names.h"

std::vector<std::string> entry_warnings(const ListedEntry& entry, const std::string& name) {
  std::vector<std::string> warnings;
  bool is_file = !is_directory_entry(name);
  if (is_file && records_symbolic_link(entry.version_made_by, entry.external_attributes)) {
    warnings.push_back(
        "a symbolic link, which the launcher writes as a plain file holding the link's target");
  }
  return warnings;
}

namespace {

// The current entry's name, read whole; empty when it cannot be read.
std::string read_whole_name(unzFile zip, uLong length) {
  // One byte more than the name leaves room for the NUL that minizip puts after it; the resize
  // below drops it again.
  std::string name(length + 1, '\0');
  if (unzGetCurrentFileInfo64(zip, nullptr, &name[0], name.size(), nullptr, 0, nullptr, 0) !=
      UNZ_OK) {
    return std::string();
  }
  name.resize(length);
  return name;
}

}  // namespace

std::string whole_entry_name(const ArchiveSource& source, const ListedEntry& entry) {
  // A stored length of 300 against 256 listed bytes goes on to the second reading; 40 against 40
  // ends here.
  if (entry.stored_name_length <= entry.name.size()) return entry.name;
  ArchiveFile file = open_archive_file(source);
  if (file.handle == nullptr) return entry.name;
  unz64_file_pos position = entry.position;
  std::string name;
  if (unzGoToFilePos64(file.handle, &position) == UNZ_OK) {
    name = read_whole_name(file.handle, entry.stored_name_length);
  }
  unzClose(file.handle);
  return name.empty() ? entry.name : name;
}
