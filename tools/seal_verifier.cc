/*
 * Turns the signatures of a package into notes and problems in CheckFindings. The seal's signature
 * is judged against digests the package check already made, while the detached one is read from
 * its own file and judged against a fresh digest of the whole package. Both follow the same path:
 * parse the signature, stop with a note naming the claimed key ID when no key was given, otherwise
 * turn the result of check_signature into a finding. The seal's report also weighs the region
 * digests, so it may stay silent.
 */
#include "tools/seal_verifier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file_io.h"
#include "base/memory_lines.h"
#include "base/printable_text.h"
#include "package/minisign_signature.h"
#include "package/package_seal.h"
#include "tools/detached_signature.h"

namespace {

// A line taken from a sink, to be quoted inside another: without its line
// feed.
std::string phrase_of(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

bool any_region_differs(const SealDigestCheck& digests) {
  for (bool differs : digests.differs) {
    if (differs) return true;
  }
  return false;
}

// The signature's verdict over the prehash of every byte before the seal.
// A region whose digest differs was named by the check already.
void report_seal_signature(const MinisignSignature& signature, const PublicKey& key,
                           const SealDigestCheck& digests, CheckFindings& findings) {
  const std::string key_id = key_id_text(signature.key_number);
  const bool region_differs = any_region_differs(digests);
  switch (check_signature(signature, key, digests.whole)) {
    case SignatureCheck::kGood:
      // A good signature shows that the bytes before the seal are those that were signed, so a
      // region digest that disagrees with them points to the seal itself. The package then gets a
      // problem in place of the good-signature note.
      if (region_differs) {
        findings.problem("the seal was changed: the signature over the bytes before it holds, "
                         "its digests do not");
        return;
      }
      findings.note("seal: signed by key ID " + key_id +
                    ": good signature over every byte before the seal; trusted comment: " +
                    printable_text(signature.trusted_comment));
      return;
    case SignatureCheck::kOtherKey:
      findings.problem("signed by key ID " + key_id + ", not by the key given, key ID " +
                       key_id_text(key.key_number));
      return;
    case SignatureCheck::kLegacyAlgorithm:
      findings.problem("the seal's signature is of minisign's legacy kind (Ed); seals are signed "
                       "over the BLAKE2b-512 prehash (ED)");
      return;
    case SignatureCheck::kBadSignature:
      // A changed region also breaks the signature over all the bytes, so the failure is reported
      // here only when no region digest differs. Otherwise the same damage would be listed twice.
      if (!region_differs) {
        findings.problem("bad signature: the signature by key ID " + key_id +
                         " does not match the bytes before the seal");
      }
      return;
    case SignatureCheck::kBadTrustedComment:
      findings.problem("bad signature: the trusted comment's signature does not match; the "
                       "trusted comment was changed");
      return;
  }
}

// Far more than a .minisig text minisign writes; a longer one is no such text.
constexpr size_t kMaxDetachedSignatureSize = 16 * 1024;

// The text of the file at path; false with errno set (0: too long to be a
// signature).
bool read_signature_file(const std::string& path, std::string& text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // One byte over the limit is asked for, so that a file too long can be told from one that just
  // fits: 16384 bytes read are accepted, 16385 are refused.
  text.assign(kMaxDetachedSignatureSize + 1, '\0');
  ssize_t n = read_at(fd, &text[0], text.size(), 0);
  // close may change errno, so the value from the read is kept across it. A refusal for length
  // then leaves errno at 0, which the caller tells apart from a system error.
  const int read_errno = errno;
  close(fd);
  errno = n < 0 ? read_errno : 0;
  if (n < 0 || static_cast<size_t>(n) > kMaxDetachedSignatureSize) return false;
  text.resize(static_cast<size_t>(n));
  return true;
}

// The detached signature's verdict over every byte of the package.
void report_detached_check(const std::string& shown, const MinisignSignature& signature,
                           const PublicKey& key, const Digest& whole, CheckFindings& findings) {
  const std::string named = "detached signature " + shown + ": ";
  const std::string key_id = key_id_text(signature.key_number);
  switch (check_signature(signature, key, whole)) {
    case SignatureCheck::kGood:
      findings.note(named + "signed by key ID " + key_id +
                                     ": good signature over every byte of the file; trusted "
                                     "comment: " + printable_text(signature.trusted_comment));
      return;
    case SignatureCheck::kOtherKey:
      findings.problem(named + "signed by key ID " + key_id +
                                        ", not by the key given, key ID " +
                                        key_id_text(key.key_number));
      return;
    case SignatureCheck::kLegacyAlgorithm:
      findings.problem(named + "of minisign's legacy kind (Ed); packages are "
                                            "signed over the BLAKE2b-512 prehash (ED)");
      return;
    case SignatureCheck::kBadSignature:
      findings.problem(named + "bad signature: the signature by key ID " + key_id +
                                        " does not match the bytes of the file");
      return;
    case SignatureCheck::kBadTrustedComment:
      findings.problem(named + "bad signature: the trusted comment's signature "
                                            "does not match; the trusted comment was changed");
      return;
  }
}

}  // namespace

void check_detached_signature(const std::string& package_path, const PublicKey* key,
                              CheckFindings& findings) {
  const std::string path = detached_signature_path(package_path);
  const std::string shown = printable_text(path);
  std::string text;
  if (!read_signature_file(path, text)) {
    // No file means no detached signature, which is no finding. This is tested before any other
    // call can change errno.
    if (errno == ENOENT) return;
    const std::string why =
        errno == 0 ? std::string("it is longer than any signature") : std::strerror(errno);
    findings.problem("cannot read the detached signature " + shown + ": " + why);
    return;
  }
  MinisignSignature signature;
  MemoryLines damage;
  // The parser writes its complaint into the in-memory sink, and that line is quoted in the
  // problem; without a sink the parser is not run.
  if (damage.file() == nullptr || !parse_minisign_signature(text, signature, damage.file())) {
    findings.problem("detached signature " + shown + ": damaged: " + phrase_of(damage.take()));
    return;
  }
  // Without a key the package is not read here, since only the ID the signature claims can be
  // told.
  if (key == nullptr) {
    findings.note("detached signature " + shown + ": signed by key ID " +
                                   key_id_text(signature.key_number) +
                                   ", but the signature was not checked (give --key or "
                                   "--key-text)");
    return;
  }
  Digest whole;
  int fd = open(package_path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool digested = fd >= 0 && digest_whole_file(fd, whole);
  // Saved before close, which may overwrite it; it holds the reason of whichever step failed, the
  // open or the digest.
  const int digest_errno = errno;
  if (fd >= 0) close(fd);
  if (!digested) {
    findings.problem("cannot read " + printable_text(package_path) +
                                      " through for its detached signature: " +
                                      std::strerror(digest_errno));
    return;
  }
  report_detached_check(shown, signature, *key, whole, findings);
}

void check_seal_signature(const PackageCheck& check, const PublicKey* key,
                          CheckFindings& findings) {
  const bool signed_seal = check.sealed && !check.seal.signature_text.empty();
  // With no signature to judge, there is a problem only when a key was given and the seal is not
  // damaged; the wording then depends on whether there is a seal without a signature or no seal at
  // all.
  if (!signed_seal) {
    // A damaged seal is a problem of the check's already.
    if (key == nullptr || check.seal_state == SealState::kDamaged) return;
    findings.problem(check.sealed ? "the seal holds no signature; one by key ID " +
                                        key_id_text(key->key_number) + " was asked for"
                                  : "the package has no seal, so no signature by key ID " +
                                        key_id_text(key->key_number));
    return;
  }
  MinisignSignature signature;
  if (!reads_as_minisign_signature(check.seal.signature_text, signature)) return;
  if (key == nullptr) {
    findings.note("seal: signed by key ID " + key_id_text(signature.key_number) +
                  ", but the signature was not checked (give --key or --key-text)");
    return;
  }
  // The verdict rests on check.digests, so it is given only when the check marks the seal as
  // compared and the digests as read; otherwise no verdict is added here.
  if (check.seal_compared && check.digests.read) {
    report_seal_signature(signature, *key, check.digests, findings);
  }
}
