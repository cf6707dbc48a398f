#include "tools/entry_checks.h"

#include <zlib.h>

#include "extract/entry_list.h"
#include "extract/entry_names.h"

namespace {

bool is_directory_entry(const std::string& name) {
  return *last_name_component(name.c_str()) == '\0';
}

bool is_symbolic_link(const unz_file_info64& info) {
  return records_symbolic_link(info.version, info.external_fa);
}

bool is_encrypted(const unz_file_info64& info) { return (info.flag & kEncryptedFlag) != 0; }

// A name cut at its first NUL is what the launcher works with.
bool launcher_writes_name(const unz_file_info64& info, const std::string& name) {
  return !is_entry_name_too_long(info.size_filename) && !is_unsafe_entry_name(name.c_str());
}

}  // namespace

std::vector<EntryFinding> check_entry_record(const unz_file_info64& info, const std::string& name) {
  std::vector<EntryFinding> findings;
  if (is_entry_name_too_long(info.size_filename)) {
    findings.push_back({true, "name of " + std::to_string(info.size_filename) +
                                  " bytes (256 or more), too long for the launcher to write"});
  } else if (is_unsafe_entry_name(name.c_str())) {
    findings.push_back({true,
                        "absolute name or one with a \"..\" component (\"/\" and \"\\\" "
                        "both separate), which the launcher passes over"});
  }
  if (is_directory_entry(name)) return findings;
  if (!is_supported_method(info.compression_method)) {
    findings.push_back({true, "compression method " + std::to_string(info.compression_method) +
                                  ", which the launcher cannot unpack (only stored and deflated)"});
  }
  if (is_encrypted(info)) {
    findings.push_back({true, "encrypted, and the launcher opens entries without a password"});
  }
  if (is_symbolic_link(info)) {
    findings.push_back({false,
                        "a symbolic link, which the launcher writes as a plain file "
                        "holding the link's target"});
  }
  return findings;
}

bool launcher_reads_entry_data(const unz_file_info64& info, const std::string& name) {
  return launcher_writes_name(info, name) && !is_directory_entry(name) &&
         is_supported_method(info.compression_method) && !is_encrypted(info);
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

int visit_entries(unzFile zip, const EntryVisitor& visit) {
  unz_global_info64 global;
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) return UNZ_BADZIPFILE;
  int status = unzGoToFirstFile(zip);
  for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
    if (i > 0) status = unzGoToNextFile(zip);
    if (status != UNZ_OK) return status;
    unz_file_info64 info;
    std::string name;
    if (!read_entry_record(zip, info, name)) return UNZ_BADZIPFILE;
    visit(info, name);
  }
  return UNZ_END_OF_LIST_OF_FILE;
}
