#include "tools/archive_listing.h"

#include <minizip/unzip.h>

#include <cstdio>

#include "extract/zip_format.h"
#include "tools/entry_checks.h"

namespace {

std::string format_time(const tm_unz& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", time.tm_year,
                time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
  return text;
}

ArchiveEntry listed_entry(const unz_file_info64& info, const std::string& name) {
  ArchiveEntry entry;
  entry.name = name;
  entry.size = info.uncompressed_size;
  entry.mode = (info.version >> 8) == kHostUnix ? static_cast<unsigned>(info.external_fa >> 16) : 0;
  entry.time = format_time(info.tmu_date);
  return entry;
}

}  // namespace

int list_archive_entries(const std::string& zip_path, std::vector<ArchiveEntry>& entries,
                         std::string& error) {
  unzFile zip = unzOpen64(zip_path.c_str());
  if (zip == nullptr) {
    error = "not a ZIP archive that can be opened: " + zip_path;
    return -1;
  }
  int result = list_open_archive(zip, zip_path, entries, error);
  unzClose(zip);
  return result;
}

int list_open_archive(unzFile zip, const std::string& what, std::vector<ArchiveEntry>& entries,
                      std::string& error) {
  auto list = [&entries](const unz_file_info64& info, const std::string& name) {
    entries.push_back(listed_entry(info, name));
  };
  if (!visit_entries(zip, list)) {
    error = "cannot read the entries of " + what;
    return -1;
  }
  return 0;
}
