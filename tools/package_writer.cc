/*
 * Assembles a package front to back: launcher, attachment, trailer, optional seal, then slack.
 * write_package checks the contents, has the body written to a NewFile, and gives it its final
 * name only when all of it is there. The descriptor must be readable as well as writable, because
 * the marker probe, the seal's digests and the detached signature are all taken from bytes already
 * written. write_seal and put_package_into_place also serve the resealing of an existing package.
 */
#include "tools/package_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/file_io.h"
#include "package/package_seal.h"
#include "tools/detached_signature.h"
#include "tools/generator_messages.h"
#include "tools/nameless_files.h"

namespace {

using namespace package_layout;

// Fits text to exactly width bytes: "ab" in a field of 4 becomes a, b and two zero bytes. Longer
// text is cut without a word, which is why check_package_contents refuses long commands
// beforehand. Text that fills the field has no zero byte after it.
std::string padded_field(const std::string& text, size_t width) {
  std::string field = text.substr(0, width);
  field.resize(width, '\0');
  return field;
}

// The marker constants are stored back to front; this turns them into the byte order the package
// holds.
std::string plain_marker(const char* reversed) {
  std::string text(reversed);
  return std::string(text.rbegin(), text.rend());
}

// The shifts run 24, 16, 8, 0, so 0x01020304 is stored as the bytes 1, 2, 3, 4 whatever the
// machine's own byte order.
std::string big_endian_32(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
  return bytes;
}

// Appends the whole of path to out, adding its size to size. False after
// the failure's line in messages.
bool append_file(const std::string& path, int out, int64_t& size, FILE* messages) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return report_failure(messages, system_error("cannot open", path));
  char buffer[65536];
  // Counting starts from zero here, so size ends as the length of this one file.
  size = 0;
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    if (!write_all(out, buffer, n)) {
      report_failure(messages, system_error("cannot write the package after", path));
      std::fclose(in);
      return false;
    }
    size += static_cast<int64_t>(n);
  }
  // fread returns 0 both at the end of the file and on an error; only ferror tells a complete copy
  // from a broken one, and it must be asked before fclose.
  bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) return report_failure(messages, system_error("cannot read", path));
  return true;
}

bool report_write_failure(FILE* messages) {
  return report_failure(messages, std::string("cannot write the package: ") + std::strerror(errno));
}

// Without an extra-tool section the launcher still looks for the marker in
// the attachment's last 28 bytes; if they hold it, the launcher takes a
// command from inside the attachment instead of the stored one.
bool attachment_ends_like_extra_tool_section(int out, int64_t command_position) {
  // command_position is the end of the attachment, where the command field will begin. A probe at
  // or before the start of the file cannot find a section.
  const int64_t probe = command_position - kExtraToolProbeReach;
  if (probe <= 0) return false;
  const std::string marker = plain_marker(kExtraToolMarkerReversed);
  // One byte more than the marker is compared, so the marker counts only when a zero byte follows
  // it, as the padding in a real marker field would give.
  std::string window(marker.size() + 1, '\0');
  return read_at(out, &window[0], window.size(), probe) == static_cast<ssize_t>(window.size()) &&
         window == marker + '\0';
}

// Writes everything at the descriptor's current offset, so the order of the steps is the order of
// the bytes. On failure out is left partly written, and the caller must drop it.
bool write_package_body(const PackageContents& contents, int out, FILE* messages) {
  int64_t launcher_size = 0, archive_size = 0;
  if (!append_file(contents.launcher_path, out, launcher_size, messages) ||
      !append_file(contents.archive_path, out, archive_size, messages)) {
    return false;
  }
  // The sum is made in 64 bits because the trailer stores the length in 32: 4294967295 bytes still
  // fit, one more is refused and not wrapped to 0.
  uint64_t attachment_length = static_cast<uint64_t>(archive_size) + contents.trailing_bytes.size();
  if (attachment_length > UINT32_MAX) {
    return report_failure(messages, "the attachment is 4 GiB or larger");
  }
  if (!write_all(out, contents.trailing_bytes.data(), contents.trailing_bytes.size())) {
    return report_write_failure(messages);
  }
  // With a launcher of 1000 bytes, an archive of 500 and 20 trailing bytes, the command field
  // starts at 1520.
  const int64_t command_position = launcher_size + static_cast<int64_t>(attachment_length);
  // The probe reads back what was just written, so it has to follow the trailing bytes, which may
  // themselves change the outcome. A package with a real extra-tool section skips it.
  if (!contents.has_extra_tool && attachment_ends_like_extra_tool_section(out, command_position)) {
    return report_failure(
        messages,
        "the attachment ends with the extra-tool marker where the launcher looks for an "
        "extra-tool section: the launcher would run a command taken from the attachment "
        "instead of the one given (change the end of the archive, its comment for instance, or "
        "add --trailing-bytes)");
  }
  std::string tail =
      encode_trailer(contents.command_template, static_cast<uint32_t>(attachment_length),
                     contents.has_extra_tool ? &contents.extra_tool_command : nullptr);
  if (!write_all(out, tail.data(), tail.size())) return report_write_failure(messages);
  // The order is that of the package regions, and the sizes must add up to what has been written
  // so far, since the digests are taken by these lengths.
  const int64_t sizes[kRegionCount] = {launcher_size, static_cast<int64_t>(attachment_length),
                                       static_cast<int64_t>(tail.size())};
  // The seal goes directly after the trailer and before the slack, which belongs to none of the
  // three regions.
  if (contents.sealed && !write_seal(out, sizes, contents.signing, messages)) return false;
  if (!write_all(out, contents.slack.data(), contents.slack.size())) {
    return report_write_failure(messages);
  }
  // The new file was created with mode 0600. fchmod ignores the umask, so the package becomes
  // executable for all users in any environment.
  if (fchmod(out, 0755) != 0) {
    return report_failure(messages,
                          std::string("cannot set the package's mode: ") + std::strerror(errno));
  }
  return true;
}

}  // namespace

// Sizes are counted in bytes, and a command of exactly 256 is accepted because the field needs no
// terminator.
bool check_package_contents(const PackageContents& contents, FILE* messages) {
  if (contents.command_template.size() > kCommandFieldSize) {
    return report_failure(messages, "the command template is longer than 256 bytes");
  }
  if (contents.has_extra_tool && contents.extra_tool_command.size() > kExtraToolCommandFieldSize) {
    return report_failure(messages, "the extra tool command is longer than 256 bytes");
  }
  return true;
}

// Digests the regions by reading them back from out, then appends the encoded seal at the current
// offset. That offset must be the end of the trailer, as it is after write_package_body's trailer
// or the sealer's copy.
bool write_seal(int out, const int64_t (&sizes)[kRegionCount], const SealSigning& signing,
                FILE* messages) {
  PackageSeal seal;
  Digest digests[kRegionCount];
  Digest prehash;
  // The prehash is needed only for signing, so it is not asked for without a key.
  if (!digest_regions(out, sizes, digests, signing.key != nullptr ? &prehash : nullptr)) {
    return report_failure(messages, std::string("cannot read the package back for its seal: ") +
                                        std::strerror(errno));
  }
  for (size_t i = 0; i < kRegionCount; ++i) seal.regions[i] = {sizes[i], digests[i]};
  // Without a key signature_text stays empty, which is how the sealer recognises an unsigned seal.
  if (signing.key != nullptr) {
    seal.signature_text = sign_prehash(*signing.key, prehash, signing.trusted_comment);
  }
  const std::string encoded = encode_seal(seal);
  if (write_all(out, encoded.data(), encoded.size())) return true;
  return report_write_failure(messages);
}

// Lays out the command field, the four length bytes, the optional extra-tool marker and command,
// and last the version marker and layout version. A null extra_tool_command leaves that section
// out entirely, while an empty string still writes it with a zero-filled command.
std::string encode_trailer(const std::string& command_template, uint32_t attachment_length,
                           const std::string* extra_tool_command) {
  std::string trailer = padded_field(command_template, kCommandFieldSize);
  trailer += big_endian_32(attachment_length);
  if (extra_tool_command != nullptr) {
    trailer += padded_field(plain_marker(kExtraToolMarkerReversed), kMarkerFieldSize);
    trailer += padded_field(*extra_tool_command, kExtraToolCommandFieldSize);
  }
  trailer += padded_field(plain_marker(kVersionMarkerReversed), kMarkerFieldSize);
  trailer += padded_field(kLayoutVersion, kLayoutVersionFieldSize);
  return trailer;
}

// A failure before the final step leaves output_path untouched, because NewFile discards what
// never took its place.
bool write_package(const PackageContents& contents, const std::string& output_path,
                   FILE* messages) {
  if (!check_package_contents(contents, messages)) return false;
  NewFile package(output_path, messages);
  return package.ok() && write_package_body(contents, package.fd(), messages) &&
         put_package_into_place(package, contents.signing, messages);
}

// Places the package and brings its detached signature into line with it. Without a key, an old
// signature file is removed, but only after the package has been placed, so a failed rename keeps
// the old pair together.
bool put_package_into_place(NewFile& package, const SealSigning& signing, FILE* messages) {
  const std::string signature_path = detached_signature_path(package.path());
  if (signing.key == nullptr) {
    return package.put_into_place(messages) && remove_detached_signature(signature_path, messages);
  }
  // The signature is written in full before either file is renamed, so a failure in signing leaves
  // both old files as they were.
  NewFile signature(signature_path, messages);
  if (!signature.ok() ||
      !write_detached_signature(package.fd(), *signing.key, signing.trusted_comment,
                                signature.fd(), signature_path, messages) ||
      !package.put_into_place(messages)) {
    return false;
  }
  if (signature.put_into_place(messages)) return true;
  // The old signature would not fit the new package.
  unlink(signature_path.c_str());
  // False here means the signature is missing; the new package already has its name by then.
  return false;
}
