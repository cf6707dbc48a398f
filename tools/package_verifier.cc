#include "tools/package_verifier.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "base/file_io.h"
#include "base/page_sizes.h"
#include "base/printable_text.h"
#include "extract/zip_format.h"
#include "launcher/inspected_package.h"
#include "launcher/package_check.h"
#include "package/launcher_architecture.h"
#include "package/package_layout.h"
#include "tools/attachment_archive.h"
#include "tools/attachment_checks.h"
#include "tools/package_writer.h"
#include "tools/seal_verifier.h"

namespace {

// With an extra-tool section, the same bytes may also read as a package
// without one, whose attachment ends in the marker where the launcher
// probes. The layout cannot tell the two apart; the launcher takes the
// section, and so a command field from inside that attachment.
bool also_reads_without_extra_tool(const std::string& package_path, const PackageTrailer& trailer) {
  if (!trailer.has_extra_tool) return false;
  int64_t trailer_end = trailer.file_size - static_cast<int64_t>(trailer.slack);
  int64_t command_position = package_layout::command_field_position(trailer_end, 0);
  unsigned char length_bytes[package_layout::kAttachmentLengthSize];
  int fd = open(package_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t read = read_at(fd, length_bytes, sizeof length_bytes,
                         command_position + static_cast<int64_t>(package_layout::kCommandFieldSize));
  close(fd);
  if (read != static_cast<ssize_t>(sizeof length_bytes)) return false;
  int64_t length = package_layout::decode_attachment_length(length_bytes);
  if (length < kExtraToolProbeReach || length > command_position) return false;
  unzFile zip = open_archive_in_file(package_path, static_cast<uint64_t>(command_position - length),
                                     static_cast<uint64_t>(length));
  if (zip == nullptr) return false;
  unzClose(zip);
  return true;
}

// The launcher image must start on a machine the package is for.
const Architecture* check_launcher_architecture(const InspectedPackage& package,
                                                CheckFindings& findings) {
  LauncherImage launcher = read_launcher_image(package.fd());
  if (launcher.architecture == nullptr) {
    findings.problem("the launcher is not an ELF executable for " +
                     supported_architecture_names() + ": it is " + launcher.description);
  }
  return launcher.architecture;
}

// Info-ZIP's unzip lists Zstandard entries but cannot unpack them: a
// maker who hands the attachment on should know.
void warn_of_zstd_entries(const ArchivePlan& archive, CheckFindings& findings) {
  size_t zstd = 0;
  for (const ListedEntry& entry : archive.entries) {
    if (entry.compression_method == kMethodZstd) ++zstd;
  }
  if (zstd == 0) return;
  findings.warning(std::to_string(zstd) + (zstd == 1 ? " entry is" : " entries are") +
                   " Zstandard (ZIP method 93): unzip cannot unpack the attachment; bsdtar "
                   "can, and so can the package itself with --sfx-extract-only");
}

// Each stored command must start a program among the entries the launcher
// writes, and its placeholders must be placeholders.
void check_commands(InspectedPackage& package, CheckFindings& findings) {
  if (!package.read_entries()) return;  // the check has said why
  const ArchivePlan& archive = package.entries();
  warn_of_zstd_entries(archive, findings);
  const PackageTrailer& trailer = package.trailer();
  std::vector<CommandFinding> found =
      check_stored_command(trailer.command_template, false, archive, true);
  if (trailer.has_extra_tool) {
    std::vector<CommandFinding> extra =
        check_stored_command(trailer.extra_tool_command, true, archive, true);
    found.insert(found.end(), extra.begin(), extra.end());
  }
  for (const CommandFinding& finding : found) {
    if (finding.refuses) {
      findings.problem(finding.text);
    } else {
      findings.warning(finding.text);
    }
  }
}

}  // namespace

bool verify_package(const std::string& package_path, FILE* out, FILE* messages,
                    const PublicKey* key) {
  InspectedPackage package(package_path, messages, InspectedPackage::Source::kNamedFile);
  CheckFindings findings(out);
  PackageCheck check;
  if (!package.read_trailer()) {
    findings.problem("no valid trailer in " + printable_text(package_path));
    print_check_summary(check, findings, "", "", out);
    return false;
  }
  // What the launcher would run before anything else: an unknown machine, or
  // a command field read from inside the attachment.
  const Architecture* architecture = check_launcher_architecture(package, findings);
  if (also_reads_without_extra_tool(package_path, package.trailer())) {
    findings.problem(
        "the attachment's last bytes hold the extra-tool marker where the launcher probes for "
        "an extra-tool section: the launcher reads its command field from inside the "
        "attachment, and the stored command never runs");
  }
  CheckSettings settings;
  settings.pages = read_page_sizes();
  settings.prehash = key != nullptr;
  check = check_package(package, settings, findings);
  check_commands(package, findings);
  check_seal_signature(check, key, findings);
  check_detached_signature(package_path, key, findings);
  std::string scope = architecture != nullptr ? std::string(" for ") + architecture->name : "";
  print_check_summary(check, findings, scope, "", out);
  return findings.problems() == 0;
}
