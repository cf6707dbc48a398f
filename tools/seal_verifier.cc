#include "tools/seal_verifier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "package/file_io.h"
#include "package/minisign_signature.h"
#include "package/package_seal.h"
#include "package/printable_text.h"
#include "tools/detached_signature.h"

namespace {

struct SealCheck {
  const PublicKey* key;
  const SealReport& report;
  bool region_differs = false;
};

void problem(const SealCheck& check, const std::string& text) {
  check.report(SealFinding::kProblem, text);
}

// One problem per region whose bytes are not those the seal's digest was
// taken of. True when there was any.
bool report_differing_regions(SealCheck& check, const SealDigestCheck& digests) {
  for (size_t i = 0; i < kRegionCount; ++i) {
    if (!digests.differs[i]) continue;
    problem(check, std::string("digest mismatch in the ") +
                       region_name(static_cast<PackageRegion>(i)) +
                       ": its bytes are not those the seal was made over");
    check.region_differs = true;
  }
  return check.region_differs;
}

void report_signature_check(SealCheck& check, const MinisignSignature& signature,
                            const SealDigestCheck& digests) {
  const std::string key_id = key_id_text(signature.key_number);
  switch (check_signature(signature, *check.key, digests.whole)) {
    case SignatureCheck::kGood:
      if (report_differing_regions(check, digests)) {
        problem(check, "the seal was changed: the signature over the bytes before it holds, "
                       "its digests do not");
        return;
      }
      check.report(SealFinding::kNote, "signed by key ID " + key_id +
                                           ": good signature over every byte before the seal; "
                                           "trusted comment: " + signature.trusted_comment);
      return;
    case SignatureCheck::kOtherKey:
      problem(check, "signed by key ID " + key_id + ", not by the key given, key ID " +
                         key_id_text(check.key->key_number));
      report_differing_regions(check, digests);
      return;
    case SignatureCheck::kLegacyAlgorithm:
      problem(check, "the seal's signature is of minisign's legacy kind (Ed); seals are signed "
                     "over the BLAKE2b-512 prehash (ED)");
      return;
    case SignatureCheck::kBadSignature:
      if (!report_differing_regions(check, digests)) {
        problem(check, "bad signature: the signature by key ID " + key_id +
                           " does not match the bytes before the seal");
      }
      return;
    case SignatureCheck::kBadTrustedComment:
      problem(check, "bad signature: the trusted comment's signature does not match; the "
                     "trusted comment was changed");
      report_differing_regions(check, digests);
      return;
  }
}

void check_unkeyed(SealCheck& check, const std::string& signature_text,
                   const SealDigestCheck& digests) {
  report_differing_regions(check, digests);
  MinisignSignature signature;
  if (!signature_text.empty() && parse_minisign_signature(signature_text, signature).empty()) {
    check.report(SealFinding::kNote, "signed by key ID " + key_id_text(signature.key_number) +
                                         ", but the signature was not checked (give --key or "
                                         "--key-text)");
  }
}

void check_found_seal(SealCheck& check, int fd, const PackageTrailer* trailer,
                      const PackageSeal& seal) {
  MinisignSignature signature;
  const bool signed_seal = !seal.signature_text.empty();
  std::string damage;
  if (signed_seal) {
    damage = parse_minisign_signature(seal.signature_text, signature);
    if (!damage.empty()) problem(check, "the seal's signature is damaged: " + damage);
  }
  const bool signature_usable = signed_seal && damage.empty();
  if (check.key != nullptr && !signed_seal) {
    problem(check, "the seal holds no signature; one by key ID " +
                       key_id_text(check.key->key_number) + " was asked for");
  }
  const bool check_signature_now = check.key != nullptr && signature_usable;
  SealDigestCheck digests = check_seal_digests(fd, seal, check_signature_now);
  if (!digests.read) {
    problem(check, std::string("cannot read the package through for its digests: ") +
                       std::strerror(errno));
    return;
  }
  if (check_signature_now) {
    report_signature_check(check, signature, digests);
  } else if (check.key != nullptr) {
    report_differing_regions(check, digests);
  } else {
    check_unkeyed(check, signature_usable ? seal.signature_text : "", digests);
  }
  int64_t sizes[kRegionCount];
  if (!check.region_differs && trailer != nullptr &&
      (!regions_of_trailer(*trailer, sizes) || !seal_matches_regions(seal, sizes))) {
    problem(check, "the seal's regions are not those the trailer gives");
  }
}

// Far more than a .minisig text minisign writes; a longer one is no such text.
constexpr size_t kMaxDetachedSignatureSize = 16 * 1024;

// The text of the file at path; false with errno set (0: too long to be a
// signature).
bool read_signature_file(const std::string& path, std::string& text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text.assign(kMaxDetachedSignatureSize + 1, '\0');
  ssize_t n = read_at(fd, &text[0], text.size(), 0);
  const int read_errno = errno;
  close(fd);
  errno = n < 0 ? read_errno : 0;
  if (n < 0 || static_cast<size_t>(n) > kMaxDetachedSignatureSize) return false;
  text.resize(static_cast<size_t>(n));
  return true;
}

// The detached signature's verdict over every byte of the package.
void report_detached_check(const std::string& shown, const MinisignSignature& signature,
                           const PublicKey& key, const Digest& whole, const SealReport& report) {
  const std::string named = "detached signature " + shown + ": ";
  const std::string key_id = key_id_text(signature.key_number);
  switch (check_signature(signature, key, whole)) {
    case SignatureCheck::kGood:
      report(SealFinding::kNote, named + "signed by key ID " + key_id +
                                     ": good signature over every byte of the file; trusted "
                                     "comment: " + printable_text(signature.trusted_comment));
      return;
    case SignatureCheck::kOtherKey:
      report(SealFinding::kProblem, named + "signed by key ID " + key_id +
                                        ", not by the key given, key ID " +
                                        key_id_text(key.key_number));
      return;
    case SignatureCheck::kLegacyAlgorithm:
      report(SealFinding::kProblem, named + "of minisign's legacy kind (Ed); packages are "
                                            "signed over the BLAKE2b-512 prehash (ED)");
      return;
    case SignatureCheck::kBadSignature:
      report(SealFinding::kProblem, named + "bad signature: the signature by key ID " + key_id +
                                        " does not match the bytes of the file");
      return;
    case SignatureCheck::kBadTrustedComment:
      report(SealFinding::kProblem, named + "bad signature: the trusted comment's signature "
                                            "does not match; the trusted comment was changed");
      return;
  }
}

}  // namespace

void check_detached_signature(const std::string& package_path, const PublicKey* key,
                              const SealReport& report) {
  const std::string path = detached_signature_path(package_path);
  const std::string shown = printable_text(path);
  std::string text;
  if (!read_signature_file(path, text)) {
    if (errno == ENOENT) return;
    const std::string why =
        errno == 0 ? std::string("it is longer than any signature") : std::strerror(errno);
    report(SealFinding::kProblem, "cannot read the detached signature " + shown + ": " + why);
    return;
  }
  MinisignSignature signature;
  const std::string damage = parse_minisign_signature(text, signature);
  if (!damage.empty()) {
    report(SealFinding::kProblem, "detached signature " + shown + ": damaged: " + damage);
    return;
  }
  if (key == nullptr) {
    report(SealFinding::kNote, "detached signature " + shown + ": signed by key ID " +
                                   key_id_text(signature.key_number) +
                                   ", but the signature was not checked (give --key or "
                                   "--key-text)");
    return;
  }
  Digest whole;
  int fd = open(package_path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool digested = fd >= 0 && digest_whole_file(fd, whole);
  const int digest_errno = errno;
  if (fd >= 0) close(fd);
  if (!digested) {
    report(SealFinding::kProblem, "cannot read " + printable_text(package_path) +
                                      " through for its detached signature: " +
                                      std::strerror(digest_errno));
    return;
  }
  report_detached_check(shown, signature, *key, whole, report);
}

void check_package_seal(const std::string& package_path, const PackageTrailer* trailer,
                        const PublicKey* key, const SealReport& report) {
  SealCheck check{key, report};
  int fd = open(package_path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    problem(check, "cannot open " + package_path + " for its seal: " + std::strerror(errno));
    if (fd >= 0) close(fd);
    return;
  }
  const int64_t trailer_end =
      trailer != nullptr ? trailer->file_size - static_cast<int64_t>(trailer->slack)
                         : kTrailerEndUnknown;
  SealLookup lookup = find_seal(fd, info.st_size, trailer_end);
  switch (lookup.state) {
    case SealState::kAbsent:
      if (key != nullptr) {
        problem(check, "the package has no seal, so no signature by key ID " +
                           key_id_text(key->key_number));
      } else {
        report(SealFinding::kWarning,
               "the package has no seal: nothing shows whether its bytes changed since it was "
               "made");
      }
      break;
    case SealState::kDamaged:
      problem(check, lookup.damage);
      break;
    case SealState::kFollowedByBytes:
      problem(check, std::to_string(lookup.bytes_after) +
                         " bytes follow the seal; nothing may follow it");
      check_found_seal(check, fd, trailer, lookup.seal);
      break;
    case SealState::kFound:
      check_found_seal(check, fd, trailer, lookup.seal);
      break;
  }
  close(fd);
}
