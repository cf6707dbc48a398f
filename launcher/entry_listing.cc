#include "launcher/entry_listing.h"

#include <cstdio>
#include <ctime>

#include "extract/entry_names.h"

namespace {

// "file", "dir", or "link" for a symbolic link, which is written as a file.
const char* entry_type(const ListedEntry& entry) {
  if (is_directory_entry(entry.name)) return "dir";
  if (records_symbolic_link(entry.version_made_by, entry.external_attributes)) return "link";
  return "file";
}

// The permission bits the entry records, in octal; "----" when it records
// no mode and its file keeps the one it is created with.
std::string entry_mode(const ListedEntry& entry) {
  unsigned long mode = entry.external_attributes >> 16;
  if (mode == 0) return "----";
  char text[8];
  std::snprintf(text, sizeof text, "%04lo", mode & 07777);
  return text;
}

// The time the launcher gives the file, in UTC.
std::string entry_time(const ListedEntry& entry) {
  struct tm utc;
  char text[32];
  if (gmtime_r(&entry.modified, &utc) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) {
    return std::string(20, '?');
  }
  return text;
}

// What the launcher does otherwise than the entry says, or nothing.
std::string entry_mark(const ArchivePlan& archive, size_t index) {
  const EntryVerdict& verdict = archive.plan.entries[index].verdict;
  const ListedEntry& entry = archive.entries[index];
  std::string reason = describe_verdict(archive.entries, archive.plan, index);
  switch (verdict.verdict) {
    case Verdict::kPassedOver:
      return "  (passed over: " + reason + ")";
    case Verdict::kFailsRun:
      return "  (fails the run: " + reason + ")";
    case Verdict::kWritten:
      break;
  }
  if (records_symbolic_link(entry.version_made_by, entry.external_attributes)) {
    return "  (written as a plain file holding the link's target)";
  }
  return "";
}

}  // namespace

std::string counted(unsigned long long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

bool print_entry_listing(InspectedPackage& package) {
  if (!package.read_trailer()) return false;
  if (!package.read_entries()) {
    report_unread_entries(package.entries(), package.messages());
    return false;
  }
  const ArchivePlan& archive = package.entries();
  std::fputs("Type  Mode          Size  Method   Modified (UTC)        Name\n", stdout);
  unsigned long long bytes = 0;
  unsigned long long marked = 0;
  for (size_t i = 0; i < archive.entries.size(); ++i) {
    const ListedEntry& entry = archive.entries[i];
    std::string mark = entry_mark(archive, i);
    std::printf("%-4s  %4s  %12llu  %-7s  %s  %s%s\n", entry_type(entry),
                entry_mode(entry).c_str(), static_cast<unsigned long long>(entry.uncompressed_size),
                method_name(entry.compression_method).c_str(), entry_time(entry).c_str(),
                printable_text(entry.name).c_str(), mark.c_str());
    bytes += entry.uncompressed_size;
    if (!mark.empty()) ++marked;
  }
  std::printf("%s, %s", counted(archive.entries.size(), "entry", "entries").c_str(),
              counted(bytes, "byte", "bytes").c_str());
  if (marked != 0) std::printf("; %llu not written as stored", marked);
  std::fputs("\n", stdout);
  return true;
}
