#include "launcher/package_check.h"

#include <cstdio>
#include <string>

#include "launcher/entry_listing.h"

namespace {

struct CheckTally {
  unsigned long long entries = 0;
  unsigned long long bytes = 0;
  unsigned long long problems = 0;
  unsigned long long warnings = 0;
};

void report(CheckTally& tally, bool problem, const std::string& text) {
  std::printf("%s: %s\n", problem ? "problem" : "warning", text.c_str());
  ++(problem ? tally.problems : tally.warnings);
}

// The extractor's lines for an entry as one phrase.
std::string joined_lines(std::string lines) {
  while (!lines.empty() && lines.back() == '\n') lines.pop_back();
  for (size_t at = lines.find('\n'); at != std::string::npos; at = lines.find('\n', at)) {
    lines.replace(at, 1, "; ");
  }
  return lines;
}

// The verdict first: an entry not written as stored is a problem, a link
// written as a file a warning; then the data of an entry that is written.
void check_entry(const ArchiveVerdicts& archive, const ArchiveCheck& data, size_t index,
                 CheckTally& tally) {
  const ListedEntry& entry = archive.entries[index];
  std::string named = "entry " + printable_text(entry.name) + ": ";
  ++tally.entries;
  tally.bytes += entry.uncompressed_size;
  if (archive.verdicts[index].verdict != Verdict::kWritten) {
    report(tally, true, named + describe_verdict(archive.entries, archive.verdicts, index));
    return;
  }
  if (records_symbolic_link(entry.version_made_by, entry.external_attributes)) {
    report(tally, false, named + "a symbolic link, which the launcher writes as a plain file "
                                 "holding the link's target");
  }
  const std::string& failure = data.entry_failures[index];
  if (!failure.empty()) {
    report(tally, true,
           named + "its data does not unpack as recorded (" + joined_lines(failure) + ")");
  }
}

// Every entry through the extraction's workers, into no file.
void check_entries(InspectedPackage& package, CheckTally& tally) {
  if (!package.read_entries()) {
    const ArchiveVerdicts& unread = package.entries();
    if (!unread.opened) {
      report(tally, true, "the attachment does not open as a ZIP archive");
    } else {
      report(tally, true,
             "the launcher cannot walk the central directory to the end its end record gives, "
             "and writes nothing (" + joined_lines(unread.listing_failure) + ")");
    }
    return;
  }
  const ArchiveVerdicts& archive = package.entries();
  ArchiveCheck data = check_archive(package.attachment(), nullptr, stdout);
  if (data.entry_failures.size() != archive.entries.size()) {
    report(tally, true, "the attachment cannot be read through");
    return;
  }
  for (size_t i = 0; i < archive.entries.size(); ++i) check_entry(archive, data, i, tally);
}

}  // namespace

bool check_package(InspectedPackage& package) {
  if (!package.read_trailer()) return false;
  CheckTally tally;
  check_entries(package, tally);
  std::printf("checked %s, %s: %s, %s\n", counted(tally.entries, "entry", "entries").c_str(),
              counted(tally.bytes, "byte", "bytes").c_str(),
              counted(tally.problems, "problem", "problems").c_str(),
              counted(tally.warnings, "warning", "warnings").c_str());
  return tally.problems == 0;
}
