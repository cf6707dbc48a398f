#include "tools/package_sealer.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/file_io.h"
#include "base/printable_text.h"
#include "package/minisign_signature.h"
#include "package/package_reader.h"
#include "package/package_seal.h"
#include "tools/file_attributes.h"
#include "tools/generator_messages.h"
#include "tools/nameless_files.h"

namespace {

// The package being sealed: the path as given names it in messages; the
// file it leads to is read and replaced.
struct SealedFile {
  std::string shown;
  std::string path;
  int fd = -1;
  struct stat original {};
};

// "attachment", "launcher image and trailer", "launcher image, attachment and trailer".
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// The regions whose bytes the seal's digests no longer describe: first any
// whose size is not the trailer's, else any whose digest differs.
bool changed_regions(const PackageSeal& seal, const int64_t (&sizes)[kRegionCount],
                     const SealDigestCheck& digests, std::string& change) {
  std::vector<std::string> moved, differing;
  for (size_t i = 0; i < kRegionCount; ++i) {
    const char* name = region_name(static_cast<PackageRegion>(i));
    if (seal.regions[i].size != sizes[i]) moved.push_back(name);
    if (digests.differs[i]) differing.push_back(name);
  }
  change = joined(moved.empty() ? differing : moved);
  return !change.empty();
}

// What changed in a package since its seal was made, as a short phrase,
// or empty when its bytes are still those the seal describes. A signature
// is checked too when it was made by the signer's key, the one public key
// at hand. False after the failure's line in messages when the package
// cannot be read through.
bool seal_change(const SealedFile& file, const PackageSeal& seal,
                 const int64_t (&sizes)[kRegionCount], const SecretKey* signer,
                 std::string& change, FILE* messages) {
  MinisignSignature signature;
  const bool signed_seal = !seal.signature_text.empty();
  if (signed_seal && !reads_as_minisign_signature(seal.signature_text, signature)) {
    change = "signature";
    return true;
  }
  const bool by_signer =
      signed_seal && signer != nullptr && signature.key_number == signer->key_number;
  SealDigestCheck digests = check_seal_digests(file.fd, seal, by_signer);
  if (!digests.read) {
    return report_failure(messages, system_error("cannot read through", file.shown));
  }
  if (changed_regions(seal, sizes, digests, change)) return true;
  if (by_signer && check_signature(signature, public_key_of(*signer), digests.whole) !=
                       SignatureCheck::kGood) {
    change = "signature";
  }
  return true;
}

// What follows the trailer must be nothing, or one seal that still fits
// the bytes. is_signed tells whether that seal holds a signature.
bool existing_seal_change(const SealedFile& file, int64_t trailer_end,
                          const int64_t (&sizes)[kRegionCount], const SecretKey* signer,
                          std::string& change, bool& is_signed, FILE* messages) {
  const int64_t file_size = file.original.st_size;
  SealLookup lookup = find_seal(file.fd, file_size, trailer_end);
  is_signed = false;
  switch (lookup.state) {
    case SealState::kAbsent:
      change = file_size == trailer_end ? "" : "bytes after the trailer";
      return true;
    case SealState::kDamaged: change = "seal"; return true;
    case SealState::kFollowedByBytes: change = "bytes after the seal"; return true;
    case SealState::kFound: break;
  }
  is_signed = !lookup.seal.signature_text.empty();
  return seal_change(file, lookup.seal, sizes, signer, change, messages);
}

// Copies the first size bytes of the package to out.
bool copy_start(const SealedFile& file, int64_t size, int out, FILE* messages) {
  char buffer[65536];
  for (int64_t done = 0; done < size;) {
    size_t wanted = static_cast<size_t>(std::min<int64_t>(size - done, sizeof buffer));
    ssize_t n = read_at(file.fd, buffer, wanted, done);
    if (n <= 0) {
      return report_failure(messages, n == 0 ? file.shown + " became shorter while it was read"
                                             : system_error("cannot read", file.shown));
    }
    if (!write_all(out, buffer, static_cast<size_t>(n))) {
      return report_failure(messages, system_error("cannot write a copy of", file.shown));
    }
    done += n;
  }
  return true;
}

// The trailer as the launcher reads it, and the regions it gives.
bool read_regions(const SealedFile& file, int64_t (&sizes)[kRegionCount], int64_t& trailer_end,
                  FILE* messages) {
  PackageTrailer trailer;
  PackageReadResult result = read_package_trailer(file.fd, file.path, trailer, messages);
  if (result != PackageReadResult::kRead) {
    const bool cut_short = result == PackageReadResult::kCommandSectionShort;
    return report_failure(messages, cut_short ? "cannot read the command field and attachment "
                                                "length of " + file.shown
                                              : "no valid trailer in " + file.shown);
  }
  if (!regions_of_trailer(trailer, sizes)) {
    return report_failure(messages, "the trailer of " + file.shown +
                                        " gives an attachment that does not fit before it");
  }
  trailer_end = trailer.file_size - static_cast<int64_t>(trailer.slack);
  return true;
}

// Whether the package may be sealed as asked; the refusal's line otherwise.
bool may_seal(const SealedFile& file, const SealSigning& signing, SignatureDrop drop,
              int64_t (&sizes)[kRegionCount], int64_t& trailer_end, FILE* messages) {
  std::string change;
  bool is_signed = false;
  if (!read_regions(file, sizes, trailer_end, messages) ||
      !existing_seal_change(file, trailer_end, sizes, signing.key, change, is_signed, messages)) {
    return false;
  }
  if (!change.empty()) {
    return report_failure(messages, file.shown + " changed after it was sealed (" + change +
                                        "); check where it came from, or make it again");
  }
  if (is_signed && signing.key == nullptr && drop == SignatureDrop::kRefused) {
    return report_failure(messages, file.shown + " is signed, and sealing it without --sign "
                                                 "drops the signature; give --unsign to drop "
                                                 "it, or --sign to sign it anew");
  }
  return true;
}

// A signature on a setuid or setgid program vouches for more than its
// bytes: for running with rights that its caller does not have.
void warn_of_privileges(const SealedFile& file, const SealSigning& signing, FILE* messages) {
  const bool setuid = (file.original.st_mode & S_ISUID) != 0;
  const bool setgid = (file.original.st_mode & S_ISGID) != 0;
  if (signing.key == nullptr || !(setuid || setgid)) return;
  const std::string bits = setuid && setgid ? "setuid and setgid bits"
                           : setuid         ? "setuid bit"
                                            : "setgid bit";
  const std::string rights = setuid && setgid ? "its owner's and its group's"
                             : setuid         ? "its owner's"
                                              : "its group's";
  report_warning(messages, file.shown + " keeps its " + bits +
                               ": the new signature vouches for a program that runs with " +
                               rights + " rights, whoever starts it");
}

bool seal_open_package(const SealedFile& file, const SealSigning& signing, SignatureDrop drop,
                       FILE* messages) {
  int64_t sizes[kRegionCount], trailer_end = 0;
  if (!may_seal(file, signing, drop, sizes, trailer_end, messages)) return false;
  NewFile out(file.path, messages);
  if (!out.ok() || !copy_start(file, trailer_end, out.fd(), messages) ||
      !write_seal(out.fd(), sizes, signing, messages) ||
      !keep_file_attributes(file.fd, file.original, out.fd(), file.shown, messages)) {
    return false;
  }
  if (fsync(out.fd()) != 0) {
    return report_failure(messages, system_error("cannot write the sealed copy of", file.shown));
  }
  warn_of_privileges(file, signing, messages);
  return put_package_into_place(out, signing, messages);
}

}  // namespace

bool seal_package(const std::string& package_path, const SealSigning& signing, SignatureDrop drop,
                  FILE* messages) {
  SealedFile file;
  file.shown = printable_text(package_path);
  char resolved[PATH_MAX];
  if (realpath(package_path.c_str(), resolved) == nullptr) {
    return report_failure(messages, system_error("cannot find", file.shown));
  }
  file.path = resolved;
  file.fd = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) return report_failure(messages, system_error("cannot open", file.shown));
  bool sealed = fstat(file.fd, &file.original) == 0
                    ? seal_open_package(file, signing, drop, messages)
                    : report_failure(messages, system_error("cannot read", file.shown));
  close(file.fd);
  return sealed;
}
