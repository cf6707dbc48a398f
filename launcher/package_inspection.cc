#include "launcher/package_inspection.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/command_line.h"
#include "launcher/entry_listing.h"
#include "launcher/inspected_package.h"
#include "launcher/package_check.h"
#include "package/launcher_architecture.h"
#include "package/minisign_signature.h"

namespace {

// The architecture the package's own ELF header names, as the generator
// reads it, or why it names none.
std::string own_architecture(const InspectedPackage& package) {
  LauncherImage image = read_launcher_image(package.fd());
  if (image.architecture != nullptr) return image.architecture->name;
  return "no architecture: the launcher is " + image.description;
}

// A stored text between brackets, so that blanks at either end show.
std::string bracketed(const std::string& text) { return "[" + printable_text(text) + "]"; }

// The entry count and their total size, or why they cannot be read.
bool print_entry_totals(InspectedPackage& package) {
  if (!package.read_entries()) {
    report_unread_entries(package.entries(), package.messages());
    return false;
  }
  unsigned long long unpacked = 0;
  for (const ListedEntry& entry : package.entries().entries) unpacked += entry.uncompressed_size;
  std::printf("Entries:            %zu, %llu bytes unpacked\n", package.entries().entries.size(),
              unpacked);
  return true;
}

// What the signature claims, and who checks it: not the package, which
// holds no key to check it with. A signature copied from another package
// reads just the same.
void print_signature(const std::string& text) {
  MinisignSignature signature;
  if (!reads_as_minisign_signature(text, signature)) return;  // the seal would be damaged
  std::printf(
      "Signature:          present, NOT checked by the package (anyone can copy one in); "
      "claimed key ID %s\n",
      key_id_text(signature.key_number).c_str());
  std::printf("Claimed comment:    %s\n", bracketed(signature.trusted_comment).c_str());
  std::fputs(
      "Check it with:      minisign -Vm PACKAGE -p PUBLIC_KEY_FILE\n"
      "                    vevo_daver_adu --verify PACKAGE --key PUBLIC_KEY_FILE\n",
      stdout);
}

// What the seal holds; its digests are checked by --sfx-check.
void print_seal(InspectedPackage& package) {
  const SealLookup& lookup = package.seal();
  switch (lookup.state) {
    case SealState::kAbsent:
      std::fputs("Seal:               none\n", stdout);
      if (package.trailer().slack != 0) {
        std::printf("                    %llu bytes follow the trailer\n",
                    static_cast<unsigned long long>(package.trailer().slack));
      }
      return;
    case SealState::kDamaged:
      std::printf("Seal:               damaged: %s\n", printable_text(lookup.damage).c_str());
      return;
    case SealState::kFound:
    case SealState::kFollowedByBytes:
      break;
  }
  bool signed_seal = !lookup.seal.signature_text.empty();
  std::printf(
      "Seal:               BLAKE2b-512 digests of the launcher image, the attachment and the "
      "trailer; %s\n",
      signed_seal ? "with a signature" : "unsigned");
  if (lookup.state == SealState::kFollowedByBytes) {
    std::printf("                    followed by %lld bytes that it does not cover\n",
                static_cast<long long>(lookup.bytes_after));
  }
  if (signed_seal) print_signature(lookup.seal.signature_text);
}

}  // namespace

bool print_package_info(InspectedPackage& package, const std::string& launcher_line) {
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
  std::printf("Launcher:           %s (%s)\n", launcher_line.c_str(),
              own_architecture(package).c_str());
  print_seal(package);
  return listed;
}

namespace {

bool answer(Inspection inspection, const LaunchContext& context, const PageSizes& pages,
            long progress_after_ms, InspectedPackage& package) {
  switch (inspection) {
    case Inspection::kInfo:
      return print_package_info(package, version_line());
    case Inspection::kList:
      return print_entry_listing(package);
    case Inspection::kCheck:
      return answer_package_check(package, pages, progress_after_ms);
    case Inspection::kHelp:
      print_all_launcher_options(!context.no_extract_list);
      return true;
  }
  return false;
}

}  // namespace

InspectionResult answer_inspections(const LaunchContext& context, const PageSizes& pages,
                                    long progress_after_ms, FILE* messages) {
  InspectedPackage package(context.self_path, messages);
  bool problem = false;
  for (Inspection inspection : context.inspections) {
    if (!answer(inspection, context, pages, progress_after_ms, package)) problem = true;
    // An answer that did not arrive whole (a full disk, a reader gone) must
    // not pass for one that did; the rest would not arrive either.
    if (std::ferror(stdout)) {
      std::fprintf(messages, "-E- Failed to write to standard output: %s\n", std::strerror(errno));
      return InspectionResult::kProblemFound;
    }
  }
  return problem ? InspectionResult::kProblemFound : InspectionResult::kAnswered;
}
