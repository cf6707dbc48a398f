#include "tools/entry_checks.h"

#include "extract/entry_names.h"
#include "extract/listed_archive.h"

std::vector<std::string> entry_warnings(const unz_file_info64& info, const std::string& name) {
  std::vector<std::string> warnings;
  bool is_file = !is_directory_entry(name);
  if (is_file && records_symbolic_link(info.version, info.external_fa)) {
    warnings.push_back(
        "a symbolic link, which the launcher writes as a plain file holding the link's target");
  }
  return warnings;
}

bool read_entry_record(unzFile zip, unz_file_info64& info, std::string& name) {
  if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return false;
  }
  name.assign(info.size_filename + 1, '\0');
  if (unzGetCurrentFileInfo64(zip, nullptr, &name[0], name.size(), nullptr, 0, nullptr, 0) !=
      UNZ_OK) {
    return false;
  }
  name.resize(info.size_filename);
  return true;
}

bool visit_entries(unzFile zip, const EntryVisitor& visit) {
  unz_global_info64 global;
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) return false;
  int status = unzGoToFirstFile(zip);
  for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
    if (i > 0) status = unzGoToNextFile(zip);
    if (status != UNZ_OK) return false;
    unz_file_info64 info;
    std::string name;
    if (!read_entry_record(zip, info, name)) return false;
    visit(info, name);
  }
  return true;
}
