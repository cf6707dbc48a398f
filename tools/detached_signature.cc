/*
 * Signs a finished package by hashing the whole file and signing the digest, so memory use does
 * not grow with the package. The text goes to a descriptor the caller has opened, and neither
 * descriptor is closed here.
 */
#include "tools/detached_signature.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/file_io.h"
#include "tools/generator_messages.h"

namespace {

constexpr size_t kReadBlockSize = 64 * 1024;

}  // namespace

std::string detached_signature_path(const std::string& package_path) {
  return package_path + ".minisig";
}

bool digest_whole_file(int fd, Digest& digest) {
  if (sodium_init() < 0) return false;
  crypto_generichash_state state;
  // The null key makes this a plain, unkeyed hash. BLAKE2b mixes the output length into its start
  // state, so the final call must ask for the same length.
  crypto_generichash_init(&state, nullptr, 0, digest.size());
  unsigned char block[kReadBlockSize];
  int64_t position = 0;
  // Moving on by n, the bytes really read, keeps a short read from skipping any; zero ends the
  // file.
  for (ssize_t n; (n = read_at(fd, block, sizeof block, position)) != 0; position += n) {
    if (n < 0) return false;
    crypto_generichash_update(&state, block, static_cast<size_t>(n));
  }
  crypto_generichash_final(&state, digest.data(), digest.size());
  return true;
}

bool write_detached_signature(int package_fd, const SecretKey& key,
                              const std::string& trusted_comment, int out,
                              const std::string& signature_path, FILE* messages) {
  Digest prehash;
  if (!digest_whole_file(package_fd, prehash)) {
    return report_failure(messages, std::string("cannot read the package back for ") +
                                        signature_path + ": " + std::strerror(errno));
  }
  const std::string text = sign_prehash(key, prehash, trusted_comment);
  if (!write_all(out, text.data(), text.size()) || fchmod(out, 0644) != 0) {
    return report_failure(messages, system_error("cannot write", signature_path));
  }
  return true;
}

bool remove_detached_signature(const std::string& signature_path, FILE* messages) {
  // A missing file counts as removed, so repeating the call succeeds.
  if (unlink(signature_path.c_str()) == 0 || errno == ENOENT) return true;
  return report_failure(messages, system_error("cannot remove the signature", signature_path));
}
