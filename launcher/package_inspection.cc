#include "launcher/package_inspection.h"

#include <cstdio>
#include <string>

#include "launcher/command_line.h"
#include "launcher/entry_listing.h"
#include "launcher/inspected_package.h"
#include "launcher/package_check.h"

namespace {

#if defined(__x86_64__)
constexpr char kLauncherArchitecture[] = "x86-64";
#elif defined(__aarch64__)
constexpr char kLauncherArchitecture[] = "aarch64";
#else
constexpr char kLauncherArchitecture[] = "unknown architecture";
#endif

// A stored text between brackets, so that blanks at either end show.
std::string bracketed(const std::string& text) { return "[" + printable_text(text) + "]"; }

// The entry count and their total size, or why they cannot be read.
bool print_entry_totals(InspectedPackage& package) {
  if (!package.read_entries()) {
    report_unread_entries(package.entries());
    return false;
  }
  unsigned long long unpacked = 0;
  for (const ListedEntry& entry : package.entries().entries) unpacked += entry.uncompressed_size;
  std::printf("Entries:            %zu, %llu bytes unpacked\n", package.entries().entries.size(),
              unpacked);
  return true;
}

bool print_package_info(InspectedPackage& package) {
  if (!package.read_trailer()) return false;
  const PackageTrailer& trailer = package.trailer();
  std::printf("Package:            %s\n", bracketed(package.path()).c_str());
  std::printf("Layout version:     %s\n", bracketed(trailer.layout_version).c_str());
  std::printf("Command template:   %s\n", bracketed(trailer.command_template).c_str());
  std::printf("Extra tool command: %s\n",
              trailer.has_extra_tool ? bracketed(trailer.extra_tool_command).c_str() : "none");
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
    case Inspection::kList:
      return print_entry_listing(package);
    case Inspection::kCheck:
      return check_package(package);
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
