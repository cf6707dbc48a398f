#include "tools/inspect_mode.h"

#include "launcher/entry_listing.h"
#include "launcher/inspected_package.h"
#include "launcher/package_inspection.h"
#include "package/launcher_version.h"

// Printed by the launcher's own code, for a package of any architecture:
// only its launcher's version line is read out of the image instead.
bool inspect_package(const std::string& package_path, FILE* messages) {
  InspectedPackage package(package_path, messages, InspectedPackage::Source::kNamedFile);
  if (!package.read_trailer()) return false;
  std::string launcher_line =
      read_launcher_version_line(package.fd(), package.trailer().attachment_start);
  if (launcher_line.empty()) launcher_line = "no version line in its image (an older launcher)";
  bool described = print_package_info(package, launcher_line);
  bool listed = print_entry_listing(package);
  return described && listed;
}
