// Writing a package: an unchanged launcher image, the attachment, the trailer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "package/package_layout.h"
#include "package/package_seal.h"
#include "tools/minisign_keys.h"
#include "tools/nameless_files.h"

// Without an extra-tool section, the launcher's probe for one covers this
// many bytes at the end of the attachment.
constexpr int64_t kExtraToolProbeReach =
    static_cast<int64_t>(package_layout::kExtraToolMarkerDistance -
                         package_layout::kVersionSectionSize -
                         package_layout::kCommandSectionSize);

// How the seal is signed: not at all without a key.
struct SealSigning {
  const SecretKey* key = nullptr;
  std::string trusted_comment;  // checked with trusted_comment_fits
};

struct PackageContents {
  std::string launcher_path;    // copied unchanged
  std::string archive_path;     // ZIP archive, the start of the attachment
  std::string trailing_bytes;   // after the archive; part of the attachment
  std::string command_template; // at most 256 bytes
  bool has_extra_tool = false;
  std::string extra_tool_command;  // at most 256 bytes
  bool sealed = true;           // the seal follows the trailer
  SealSigning signing;
  std::string slack;            // after the trailer and seal; the reader steps over it
};

// Each step below is false after the failure's line in messages.

// False when a text does not fit its 256-byte field.
bool check_package_contents(const PackageContents& contents, FILE* messages);

// The trailer bytes, from command_field to layout_version.
std::string encode_trailer(const std::string& command_template, uint32_t attachment_length,
                           const std::string* extra_tool_command);

// The seal over the first bytes of the package being written to out, whose
// regions have these sizes, signed when signing has a key; appended to out.
bool write_seal(int out, const int64_t (&sizes)[kRegionCount], const SealSigning& signing,
                FILE* messages);

// Writes the package as a file without a name beside output_path, then
// puts it into place with mode 0755 (under a temporary name instead where
// the file system has no such files). Signed, its detached signature
// output_path.minisig is put into place after it; unsigned, a detached
// signature left there is removed. Refuses an attachment whose end the
// launcher would read as an extra-tool section. Leaves nothing behind when
// it fails.
bool write_package(const PackageContents& contents, const std::string& output_path,
                   FILE* messages);

// Puts a finished package into place, then, signed, its detached signature
// beside it, made over the package's bytes first so that nothing is
// replaced when signing fails; unsigned, a detached signature left beside
// it is removed.
bool put_package_into_place(NewFile& package, const SealSigning& signing, FILE* messages);
