/*
 * Reads minisign key files, signs a package's hash with the secret key and checks such signatures,
 * leaving the cryptography to libsodium. Key files pass through a size-limited read, the
 * extraction of their second line and base64 decoding before any field is looked at. A secret key
 * is then decrypted in place when it has a password, checked against its checksum and its own
 * public half, and only then copied out. Signing makes two signatures, one over the hash and one
 * tying the trusted comment to the first, and checking repeats both in that order. A trusted
 * comment has to pass its own check before it is signed, because the signature text is built of
 * lines.
 */
#include "tools/minisign_keys.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "base/little_endian.h"
#include "package/package_layout.h"
#include "tools/generator_messages.h"

namespace {

// Two-byte tags are compared and copied by length, without their terminating NUL. The case
// matters: "Ed" marks keys, while "ED" marks a signature made over a hash.
constexpr char kEd25519Algorithm[] = "Ed";
constexpr char kPrehashedAlgorithm[] = "ED";
constexpr char kScryptAlgorithm[] = "Sc";
constexpr char kChecksumAlgorithm[] = "B2";
constexpr size_t kSaltSize = 32;
constexpr size_t kChecksumSize = 32;
// The secret key file's fields, in order.
constexpr size_t kAlgorithmsSize = 6;
// Each offset is the one before plus that field's size, so the order here is the file format. With
// minisign's 8-byte key number and Ed25519's 64-byte secret key, the salt is at 6, the limits at
// 38 and 46, the key number at 54, the secret key at 62 and the checksum at 126, which makes 158
// bytes.
constexpr size_t kSaltAt = kAlgorithmsSize;
constexpr size_t kOpsLimitAt = kSaltAt + kSaltSize;
constexpr size_t kMemLimitAt = kOpsLimitAt + 8;
constexpr size_t kKeyNumberAt = kMemLimitAt + 8;
constexpr size_t kSecretAt = kKeyNumberAt + kKeyNumberSize;
constexpr size_t kChecksumAt = kSecretAt + kEd25519SecretKeySize;
constexpr size_t kSecretKeyFileBytes = kChecksumAt + kChecksumSize;
// With a password, everything from the key number on is XORed with scrypt's output.
constexpr size_t kEncryptedSize = kSecretKeyFileBytes - kKeyNumberAt;
// The algorithm tag, the key number and the key: 2 + 8 + 32 = 42 bytes.
constexpr size_t kPublicKeyBytes = 2 + kKeyNumberSize + kEd25519PublicKeySize;
constexpr uint64_t kMostScryptOps = 33554432;
constexpr uint64_t kMostScryptMemory = uint64_t{1} << 30;
// minisign's limit for a trusted comment, less room for the seal around it.
constexpr size_t kMaxTrustedComment = 4096;

bool sodium_ready() {
  // The static runs sodium_init once and keeps its answer. It returns 1 when the library was
  // initialised already, which counts as ready; only a negative result is a failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string base64(const unsigned char* bytes, size_t size) {
  // The encoded length counts a terminating NUL, which the resize below drops: 74 bytes need 101
  // characters here and leave 100.
  std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(&text[0], text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// A key file is a few hundred bytes; anything much larger (a device, a
// wrong path) is refused before it is read whole.
constexpr size_t kMostKeyFileSize = 8 * 1024;

bool read_text_file(const std::string& path, const char* what, std::string& text,
                    FILE* messages) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return report_failure(messages, std::string("cannot read the ") + what + " " + path + ": " +
                                        std::strerror(errno));
  }
  // One byte more than the limit, so that a file that is too large shows itself without being read
  // to its end: 8192 bytes pass, while a longer file stops the loop at 8193 and is refused.
  text.assign(kMostKeyFileSize + 1, '\0');
  size_t got = 0;
  ssize_t count = 0;
  // A read may return less than asked for, so it is repeated until the end of the file (0), an
  // error (-1) or a full buffer.
  while (got < text.size() && (count = read(fd, &text[got], text.size() - got)) > 0) {
    got += static_cast<size_t>(count);
  }
  // Kept before close, which may set errno itself.
  int error = errno;
  close(fd);
  if (count < 0) {
    return report_failure(messages, std::string("cannot read the ") + what + " " + path + ": " +
                                        std::strerror(error));
  }
  if (got > kMostKeyFileSize) {
    return report_failure(messages, std::string("the ") + what + " " + path +
                                        " is larger than a key file can be (more than " +
                                        std::to_string(kMostKeyFileSize) + " bytes)");
  }
  text.resize(got);
  return true;
}

// The base64 line under the untrusted comment of a key file.
bool key_file_line(const std::string& text, std::string& line) {
  // Fails when the first line lacks the prefix or no second line follows; anything after the
  // second line is ignored.
  std::istringstream lines(text);
  std::string comment;
  if (!std::getline(lines, comment) || comment.compare(0, std::strlen(kUntrustedCommentPrefix), kUntrustedCommentPrefix) != 0 ||
      !std::getline(lines, line)) {
    return false;
  }
  // getline takes off only the line feed, so a file with CRLF line ends would leave a carriage
  // return in the base64.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// BLAKE2b-256 of the signature algorithm, the key number and the secret key.
void key_checksum(const unsigned char* file_bytes, unsigned char (&checksum)[kChecksumSize]) {
  // Reads the fields as plain bytes, so a key with a password must be decrypted first. The salt
  // and the scrypt limits are not covered.
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, kChecksumSize);
  crypto_generichash_update(&state, file_bytes, 2);
  crypto_generichash_update(&state, file_bytes + kKeyNumberAt, kKeyNumberSize + kEd25519SecretKeySize);
  crypto_generichash_final(&state, checksum, kChecksumSize);
}

bool all_zero(const unsigned char* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Undoes the password's XOR over the key number, secret key and checksum.
bool open_with_password(const std::string& path, unsigned char* file_bytes,
                        const PasswordSource& ask_password, FILE* messages) {
  // The limits lie before the encrypted part and can be read without the password, so a key that
  // asks for too much is refused before anyone is asked for one.
  const uint64_t ops_limit = little_endian_64(file_bytes + kOpsLimitAt);
  const uint64_t mem_limit = little_endian_64(file_bytes + kMemLimitAt);
  // minisign's own sensitive limits; a key asking for more would hold the
  // signer for minutes and gigabytes.
  if (ops_limit > kMostScryptOps || mem_limit > kMostScryptMemory) {
    return report_failure(messages, "the secret key " + path + " asks for scrypt limits beyond "
                                    "minisign's own (opslimit " + std::to_string(ops_limit) +
                                    ", memlimit " + std::to_string(mem_limit) + "; at most " +
                                    std::to_string(kMostScryptOps) + " and " +
                                    std::to_string(kMostScryptMemory) + ")");
  }
  std::string password;
  if (!ask_password(password, messages)) return false;
  unsigned char stream[kEncryptedSize];
  int derived = mem_limit > SIZE_MAX ? -1
                : crypto_pwhash_scryptsalsa208sha256(
                      stream, sizeof stream, password.data(), password.size(),
                      file_bytes + kSaltAt, ops_limit, static_cast<size_t>(mem_limit));
  // The password is wiped before the result is looked at, so this happens on failure as well.
  sodium_memzero(&password[0], password.size());
  if (derived != 0) {
    return report_failure(messages, "cannot derive the key of " + path +
                                        " from its password with the key's scrypt parameters (" +
                                        std::to_string(mem_limit >> 20) + " MiB of memory): " +
                                        std::strerror(errno));
  }
  // XOR cannot tell a wrong password: it gives other bytes without an error, and the checksum
  // comparison in load_secret_key is what notices. The 104 bytes changed are the key number, the
  // secret key and the checksum (8 + 64 + 32).
  for (size_t i = 0; i < kEncryptedSize; ++i) file_bytes[kKeyNumberAt + i] ^= stream[i];
  sodium_memzero(stream, sizeof stream);
  return true;
}

// The secret key's own public half must be the one its seed gives: a
// damaged key would otherwise sign with a key nobody can check.
bool key_is_whole(const unsigned char* secret) {
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES], derived[crypto_sign_SECRETKEYBYTES];
  // libsodium's secret key is the 32-byte seed followed by the 32-byte public key. Only the seed
  // is read here, so comparing all 64 bytes in effect compares the stored public half with the
  // derived one.
  crypto_sign_seed_keypair(public_key, derived, secret);
  bool whole = sodium_memcmp(derived, secret, crypto_sign_SECRETKEYBYTES) == 0;
  sodium_memzero(derived, sizeof derived);
  return whole;
}

bool decode_public_key(const std::string& base64_text, PublicKey& key) {
  std::string bytes;
  // The size is checked before the fields are copied, and key is left untouched when the text is
  // refused.
  if (!decode_base64(base64_text, bytes) || bytes.size() != kPublicKeyBytes ||
      bytes.compare(0, 2, kEd25519Algorithm) != 0) {
    return false;
  }
  std::memcpy(key.key_number.data(), &bytes[2], kKeyNumberSize);
  std::memcpy(key.key.data(), &bytes[2 + kKeyNumberSize], kEd25519PublicKeySize);
  return true;
}

}  // namespace

SecretKey::~SecretKey() { sodium_memzero(secret.data(), secret.size()); }

// Fills key only after every check has passed; on false it is as the caller gave it.
bool load_secret_key(const std::string& path, const PasswordSource& ask_password, SecretKey& key,
                     FILE* messages) {
  if (!sodium_ready()) {
    return report_failure(messages, "libsodium cannot be initialised");
  }
  std::string text, line, bytes;
  if (!read_text_file(path, "secret key", text, messages)) return false;
  if (!key_file_line(text, line) || !decode_base64(line, bytes) ||
      bytes.size() != kSecretKeyFileBytes || bytes.compare(0, 2, kEd25519Algorithm) != 0 ||
      bytes.compare(4, 2, kChecksumAlgorithm) != 0) {
    return report_failure(messages, path + " is not a minisign secret key");
  }
  unsigned char* file_bytes = reinterpret_cast<unsigned char*>(&bytes[0]);
  // Bytes 2 and 3 name the key derivation: the scrypt tag for a key with a password, two zero
  // bytes for one without.
  const bool protected_key = bytes.compare(2, 2, kScryptAlgorithm) == 0;
  if (!protected_key && !all_zero(file_bytes + 2, 2)) {
    return report_failure(messages, "the secret key " + path +
                                        " is protected in a way minisign does not write");
  }
  // Must come before the checksum is computed, since it turns file_bytes into plain text in place.
  if (protected_key && !open_with_password(path, file_bytes, ask_password, messages)) return false;
  unsigned char checksum[kChecksumSize];
  key_checksum(file_bytes, checksum);
  // minisign writes no checksum for a key without a password.
  const bool checksum_given = protected_key || !all_zero(file_bytes + kChecksumAt, kChecksumSize);
  // For a key without a password whose checksum field is all zero this result is not used, and the
  // comparison of the two halves below still guards the secret key, though not the key number.
  const bool checksum_holds = sodium_memcmp(checksum, file_bytes + kChecksumAt, kChecksumSize) == 0;
  if (checksum_given && !checksum_holds) {
    report_failure(messages, protected_key ? "wrong password for the secret key " + path
                          : "the secret key " + path + " is damaged: its checksum does not match");
    sodium_memzero(&bytes[0], bytes.size());
    return false;
  }
  if (!key_is_whole(file_bytes + kSecretAt)) {
    report_failure(messages, "the secret key " + path +
                                 " is damaged: its two halves do not belong together");
    sodium_memzero(&bytes[0], bytes.size());
    return false;
  }
  std::memcpy(key.key_number.data(), file_bytes + kKeyNumberAt, kKeyNumberSize);
  std::memcpy(key.secret.data(), file_bytes + kSecretAt, kEd25519SecretKeySize);
  sodium_memzero(&bytes[0], bytes.size());
  return true;
}

bool parse_public_key(const std::string& base64_text, PublicKey& key, FILE* messages) {
  if (decode_public_key(base64_text, key)) return true;
  return report_failure(messages, "not a minisign public key: " + base64_text);
}

bool load_public_key_file(const std::string& path, PublicKey& key, FILE* messages) {
  std::string text, line;
  if (!read_text_file(path, "public key", text, messages)) return false;
  if (!key_file_line(text, line) || !decode_public_key(line, key)) {
    return report_failure(messages, path + " is not a minisign public key");
  }
  return true;
}

PublicKey public_key_of(const SecretKey& key) {
  PublicKey public_key;
  public_key.key_number = key.key_number;
  // Copies the public half stored in the secret key rather than deriving it from the seed, so it
  // relies on load_secret_key having found the two halves to match.
  crypto_sign_ed25519_sk_to_pk(public_key.key.data(), key.secret.data());
  return public_key;
}

// Returns the four lines of a minisign signature, each with its line end. trusted_comment goes in
// as given, so it must have passed trusted_comment_fits: a line break in it would push the last
// signature off the fourth line.
std::string sign_prehash(const SecretKey& key, const Digest& prehash,
                         const std::string& trusted_comment) {
  sodium_ready();
  // The second line of the result in binary: tag, key number and signature, 2 + 8 + 64 = 74 bytes.
  unsigned char line[2 + kKeyNumberSize + kEd25519SignatureSize];
  std::memcpy(line, kPrehashedAlgorithm, 2);
  std::memcpy(line + 2, key.key_number.data(), kKeyNumberSize);
  unsigned char* signature = line + 2 + kKeyNumberSize;
  crypto_sign_detached(signature, nullptr, prehash.data(), prehash.size(), key.secret.data());
  // The second signature covers the raw 64 bytes of the first followed by the comment's text,
  // without the "trusted comment: " label. A one-byte comment is thus signed as 65 bytes, and a
  // comment cannot be moved to another signature.
  std::string signed_comment(reinterpret_cast<const char*>(signature), kEd25519SignatureSize);
  signed_comment += trusted_comment;
  unsigned char global[kEd25519SignatureSize];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(signed_comment.data()),
                       signed_comment.size(), key.secret.data());
  return std::string(kUntrustedCommentPrefix) + "lodrin package signature from key ID " +
         key_id_text(key.key_number) + "\n" + base64(line, sizeof line) + "\n" +
         "trusted comment: " + trusted_comment + "\n" + base64(global, sizeof global) + "\n";
}

SignatureCheck check_signature(const MinisignSignature& signature, const PublicKey& key,
                               const Digest& prehash) {
  sodium_ready();
  // Compared first so that a signature by another key is reported as that and not as a bad one.
  // The number is only a label; the verification below is what proves the key.
  if (signature.key_number != key.key_number) return SignatureCheck::kOtherKey;
  // The older algorithm signs the file's content itself, so it cannot be checked against a hash.
  if (signature.algorithm != kPrehashedAlgorithm) return SignatureCheck::kLegacyAlgorithm;
  if (crypto_sign_verify_detached(signature.signature.data(), prehash.data(), prehash.size(),
                                  key.key.data()) != 0) {
    return SignatureCheck::kBadSignature;
  }
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()),
                             kEd25519SignatureSize);
  // Put together exactly as sign_prehash does; any difference would fail every trusted comment.
  signed_comment += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0) {
    return SignatureCheck::kBadTrustedComment;
  }
  return SignatureCheck::kGood;
}

bool trusted_comment_fits(const std::string& comment, FILE* messages) {
  // The explicit length of 3 keeps the NUL in the set; without it the string would end before the
  // NUL.
  if (comment.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) {
    return report_failure(messages, "the trusted comment must be one line of text");
  }
  if (comment.size() > kMaxTrustedComment) {
    return report_failure(messages, "the trusted comment is longer than " +
                                        std::to_string(kMaxTrustedComment) + " bytes");
  }
  for (const char* reversed : {package_layout::kVersionMarkerReversed,
                               package_layout::kExtraToolMarkerReversed}) {
    // The markers are stored back to front and are turned round here to search for the text as it
    // would stand in a package.
    std::string marker(reversed);
    marker.assign(marker.rbegin(), marker.rend());
    if (comment.find(marker) != std::string::npos) {
      return report_failure(messages, "the trusted comment holds the marker text " + marker +
                                          ", which an older launcher's scan could take for the "
                                          "trailer");
    }
  }
  return true;
}

std::string default_trusted_comment(long long timestamp, const std::string& file_name) {
  // Fields are separated by tabs: 1700000000 and "a.run" give "timestamp:1700000000", "file:a.run"
  // and "hashed" on one line. file_name goes in as given.
  return "timestamp:" + std::to_string(timestamp) + "\tfile:" + file_name + "\thashed";
}
