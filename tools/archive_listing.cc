/*
 * Turns the entries of a ZIP archive into records of name, uncompressed size, Unix mode and time.
 * One function opens and closes the archive by its path and hands the work to the other, which
 * takes an open handle and leaves it open. Both append to the caller's vector without clearing it,
 * and return false after a message on failure.
 */
#include "tools/archive_listing.h"

#include <minizip/unzip.h>

#include <cstdio>

#include "extract/zip_format.h"
#include "tools/entry_checks.h"
#include "tools/generator_messages.h"

namespace {

std::string format_time(const tm_unz& time) {
  char text[32];
  // minizip counts months from 0 but gives the year in full, so just the month is adjusted.
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", time.tm_year,
                time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
  return text;
}

ArchiveEntry listed_entry(const unz_file_info64& info, const std::string& name) {
  ArchiveEntry entry;
  entry.name = name;
  entry.size = info.uncompressed_size;
  // The upper half holds a mode only when the high byte of the version names Unix: 0x81a40000 then
  // gives 0100644. For other hosts the mode is 0, meaning none is known.
  entry.mode = (info.version >> 8) == kHostUnix ? static_cast<unsigned>(info.external_fa >> 16) : 0;
  entry.time = format_time(info.tmu_date);
  return entry;
}

}  // namespace

bool list_archive_entries(const std::string& zip_path, std::vector<ArchiveEntry>& entries,
                          FILE* messages) {
  unzFile zip = unzOpen64(zip_path.c_str());
  if (zip == nullptr) {
    return report_failure(messages, "not a ZIP archive that can be opened: " + zip_path);
  }
  // The result is kept until the archive is closed, so a failed listing releases the handle too.
  bool listed = list_open_archive(zip, zip_path, entries, messages);
  unzClose(zip);
  return listed;
}

bool list_open_archive(unzFile zip, const std::string& what, std::vector<ArchiveEntry>& entries,
                       FILE* messages) {
  auto list = [&entries](const unz_file_info64& info, const std::string& name) {
    entries.push_back(listed_entry(info, name));
  };
  if (!visit_entries(zip, list)) {
    return report_failure(messages, "cannot read the entries of " + what);
  }
  return true;
}
