#include "tools/package_verifier.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cinttypes>
#include <cstdint>
#include <vector>

#include "extract/entry_list.h"
#include "extract/entry_names.h"
#include "package/file_io.h"
#include "package/package_layout.h"
#include "tools/attachment_archive.h"
#include "tools/attachment_checks.h"
#include "tools/entry_checks.h"
#include "tools/package_inspector.h"
#include "tools/package_writer.h"
#include "tools/seal_verifier.h"

namespace {

constexpr size_t kDataBufferSize = 64 * 1024;

struct Verification {
  FILE* out;
  FILE* messages;  // the package reader's own lines
  uint64_t entries = 0;
  uint64_t bytes = 0;
  unsigned problems = 0;
  unsigned warnings = 0;
  const Architecture* architecture = nullptr;  // the launcher's, once read
};

void report(Verification& check, bool problem, const std::string& text) {
  std::fprintf(check.out, "%s: %s\n", problem ? "problem" : "warning", text.c_str());
  ++(problem ? check.problems : check.warnings);
}

std::string counted(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string hex32(uLong value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lx", value);
  return text;
}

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

void check_entry_data(unzFile zip, const unz_file_info64& info, const std::string& entry,
                      Verification& check) {
  int opened = unzOpenCurrentFile(zip);
  if (opened != UNZ_OK) {
    report(check, true,
           entry + ": data cannot be opened (zip library error " + std::to_string(opened) + ")");
    return;
  }
  std::vector<char> buffer(kDataBufferSize);
  uLong crc = crc32(0, nullptr, 0);
  ZPOS64_T size = 0;
  int count;
  while ((count = unzReadCurrentFile(zip, buffer.data(), kDataBufferSize)) > 0) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(count));
    size += static_cast<ZPOS64_T>(count);
  }
  int closed = unzCloseCurrentFile(zip);
  check.bytes += size;
  if (count < 0) {
    report(
        check, true,
        entry + ": data cannot be decompressed (zip library error " + std::to_string(count) + ")");
    return;
  }
  if (crc != info.crc) {
    report(
        check, true,
        entry + ": CRC-32 of the data is " + hex32(crc) + ", the record says " + hex32(info.crc));
  } else if (closed != UNZ_OK) {
    report(check, true,
           entry + ": zip library error " + std::to_string(closed) + " at the end of the data");
  }
  if (info.uncompressed_size != kZip64SizePlaceholder && size != info.uncompressed_size) {
    report(check, true,
           entry + ": " + std::to_string(size) + " bytes of data, the record says " +
               std::to_string(info.uncompressed_size));
  }
}

// The launcher's verdict on the entry first; then what the record shows
// that it writes otherwise than meant, and its data when it is written.
void check_entry(unzFile zip, const AttachmentEntry& entry, Verification& check) {
  ++check.entries;
  std::string what = "entry " + entry.name;
  if (entry.verdict.verdict != Verdict::kWritten) report(check, true, what + ": " + entry.reason);
  for (const std::string& text : entry_warnings(entry.info, entry.name)) {
    report(check, false, what + ": " + text);
  }
  unz64_file_pos position = entry.position;
  if (entry.verdict.verdict == Verdict::kWritten &&
      !is_directory_entry(entry.name) &&
      unzGoToFilePos64(zip, &position) == UNZ_OK) {
    check_entry_data(zip, entry.info, what, check);
  }
}

void check_command(const std::string& command, bool extra_tool,
                   const std::vector<AttachmentEntry>& entries, Verification& check) {
  for (const auto& finding : check_stored_command(command, extra_tool, entries, true)) {
    report(check, finding.refuses, finding.text);
  }
}

// Entries as the launcher lists them, from the end record's count, its
// verdicts on them, and the stored commands against them.
void check_entries(unzFile zip, const ArchiveSource& attachment, const PackageTrailer& trailer,
                   Verification& check) {
  AttachmentEntries archive = read_attachment_entries(attachment);
  if (!archive.listed) {
    report(check, true,
           "the launcher cannot walk the central directory to the end its end record gives, "
           "and writes nothing (" + archive.listing_failure + ")");
    return;
  }
  for (const AttachmentEntry& entry : archive.entries) check_entry(zip, entry, check);
  check_command(trailer.command_template, false, archive.entries, check);
  if (trailer.has_extra_tool) check_command(trailer.extra_tool_command, true, archive.entries, check);
}

void check_seal(const std::string& package_path, const PackageTrailer* trailer,
                const PublicKey* key, Verification& check) {
  check_package_seal(package_path, trailer, key, [&check](SealFinding kind, const std::string& text) {
    if (kind == SealFinding::kNote) {
      std::fprintf(check.out, "seal: %s\n", text.c_str());
    } else {
      report(check, kind == SealFinding::kProblem, text);
    }
  });
}

// Its notes, which name the file, stand as they are.
void check_detached(const std::string& package_path, const PublicKey* key, Verification& check) {
  check_detached_signature(package_path, key, [&check](SealFinding kind, const std::string& text) {
    if (kind == SealFinding::kNote) {
      std::fprintf(check.out, "%s\n", text.c_str());
    } else {
      report(check, kind == SealFinding::kProblem, text);
    }
  });
}

// The launcher's view: the trailer, then the attachment and its entries.
// False when the trailer cannot be read.
bool check_layout_and_entries(const std::string& package_path, PackageTrailer& trailer,
                              Verification& check) {
  LayoutRead layout = read_package_layout(package_path, trailer, check.messages);
  if (!layout.read) {
    report(check, true, layout.failure);
    return false;
  }
  // The launcher image must start on the machine the package is for.
  LauncherImage launcher = read_package_launcher(package_path);
  check.architecture = launcher.architecture;
  if (launcher.architecture == nullptr) {
    report(check, true,
           "the launcher is not an ELF executable for " + supported_architecture_names() + ": it is " +
               launcher.description);
  }
  if (also_reads_without_extra_tool(package_path, trailer)) {
    report(check, true,
           "the attachment's last bytes hold the extra-tool marker where the launcher probes "
           "for an extra-tool section: the launcher reads its command field from inside the "
           "attachment, and the stored command never runs");
    return true;
  }
  OpenedAttachment opened = open_attachment(package_path, trailer);
  if (opened.zip == nullptr) {
    report(check, true, opened.failure);
    return true;
  }
  unzFile zip = opened.zip;
  int fd = open(package_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd == -1) {
    report(check, true, "cannot open " + package_path);
  } else {
    check_entries(zip,
                  ArchiveSource{package_path, fd, trailer.attachment_start,
                                trailer.attachment_length},
                  trailer, check);
    close(fd);
  }
  unzClose(zip);
  return true;
}

// The seal's lines follow the entries': the whole file, sealed as it is;
// then the detached signature's, over every byte of it.
void check_package(const std::string& package_path, const PublicKey* key, Verification& check) {
  PackageTrailer trailer;
  const bool trailer_read = check_layout_and_entries(package_path, trailer, check);
  check_seal(package_path, trailer_read ? &trailer : nullptr, key, check);
  check_detached(package_path, key, check);
}

}  // namespace

bool verify_package(const std::string& package_path, FILE* out, FILE* messages,
                    const PublicKey* key) {
  Verification check{out, messages};
  check_package(package_path, key, check);
  std::string for_architecture =
      check.architecture != nullptr ? std::string(" for ") + check.architecture->name : "";
  std::fprintf(out, "checked %s, %s%s: %s, %s\n", counted(check.entries, "entry", "entries").c_str(),
               counted(check.bytes, "byte", "bytes").c_str(), for_architecture.c_str(),
               counted(check.problems, "problem", "problems").c_str(),
               counted(check.warnings, "warning", "warnings").c_str());
  return check.problems == 0;
}
