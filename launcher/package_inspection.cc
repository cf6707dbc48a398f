#include "launcher/package_inspection.h"

#include <cstdio>
#include <string>
#include <vector>

#include "extract/archive_file.h"
#include "extract/entry_list.h"
#include "launcher/command_line.h"
#include "launcher/own_executable.h"
#include "package/package_reader.h"

namespace {

#if defined(__x86_64__)
constexpr char kLauncherArchitecture[] = "x86-64";
#elif defined(__aarch64__)
constexpr char kLauncherArchitecture[] = "aarch64";
#else
constexpr char kLauncherArchitecture[] = "unknown architecture";
#endif

// The package file and its trailer, read on the first answer that needs
// them; a failure is reported once and fails every such answer.
class InspectedPackage {
 public:
  explicit InspectedPackage(const std::string& self_path) : self_path_(self_path) {}

  // False after the reader's message.
  bool read() {
    if (!tried_) {
      tried_ = true;
      read_ = file_.open_for_reading(self_path_) &&
              read_package_trailer(file_.fd(), self_path_, trailer_) == PackageReadResult::kRead;
    }
    return read_;
  }
  const std::string& path() const { return self_path_; }
  const PackageTrailer& trailer() const { return trailer_; }
  // The attachment where it lies, read in place.
  ArchiveSource attachment() const {
    return {self_path_, file_.fd(), trailer_.attachment_start, trailer_.attachment_length};
  }

 private:
  std::string self_path_;
  OwnExecutable file_;
  PackageTrailer trailer_;
  bool tried_ = false;
  bool read_ = false;
};

// The entries of the attachment, read in place. False after the
// extractor's line (stdout) or, when it does not open as an archive, the
// run's own message.
bool list_attachment(const InspectedPackage& package, std::vector<ListedEntry>& entries) {
  ArchiveFile archive = open_archive_file(package.attachment());
  bool listed = archive.handle != nullptr && list_entries(archive, entries, stdout);
  if (archive.handle != nullptr) unzClose(archive.handle);
  if (archive.handle == nullptr) std::fputs("-E- No valid attachment found\n", stderr);
  return listed;
}

// A stored text between brackets, so that blanks at either end show; a
// byte outside printable ASCII as \xNN, so that no control character
// reaches the terminal.
std::string shown_text(const std::string& text) {
  std::string shown = "[";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f) {
      shown += static_cast<char>(c);
      continue;
    }
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
    shown += escaped;
  }
  return shown + "]";
}

// The entry count and their total size, or the listing's failure.
bool print_entry_totals(const InspectedPackage& package) {
  std::vector<ListedEntry> entries;
  if (!list_attachment(package, entries)) return false;
  unsigned long long unpacked = 0;
  for (const ListedEntry& entry : entries) unpacked += entry.uncompressed_size;
  std::printf("Entries:            %zu, %llu bytes unpacked\n", entries.size(), unpacked);
  return true;
}

bool print_package_info(InspectedPackage& package) {
  if (!package.read()) return false;
  const PackageTrailer& trailer = package.trailer();
  std::printf("Package:            %s\n", shown_text(package.path()).c_str());
  std::printf("Layout version:     %s\n", shown_text(trailer.layout_version).c_str());
  std::printf("Command template:   %s\n", shown_text(trailer.command_template).c_str());
  std::printf("Extra tool command: %s\n",
              trailer.has_extra_tool ? shown_text(trailer.extra_tool_command).c_str() : "none");
  std::printf("Attachment:         %u bytes at offset %u\n", trailer.attachment_length,
              trailer.attachment_start);
  bool listed = print_entry_totals(package);
  std::printf("Launcher:           %s (%s)\n", version_line().c_str(), kLauncherArchitecture);
  return listed;
}

bool answer(Inspection inspection, const LaunchContext& context, InspectedPackage& package) {
  switch (inspection) {
    case Inspection::kInfo:
      return print_package_info(package);
    case Inspection::kHelp:
      print_all_launcher_options(!context.no_extract_list);
      return true;
  }
  return false;
}

}  // namespace

InspectionResult answer_inspections(const LaunchContext& context) {
  InspectedPackage package(context.self_path);
  bool problem = false;
  for (Inspection inspection : context.inspections) {
    if (!answer(inspection, context, package)) problem = true;
  }
  return problem ? InspectionResult::kProblemFound : InspectionResult::kAnswered;
}
