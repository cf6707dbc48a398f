// minisign's keys and signatures, through libsodium (the library minisign
// itself uses): reading secret and public key files, signing a package's
// prehash in minisign's text form, and checking such a signature.
#pragma once

#include <array>
#include <cstdio>
#include <functional>
#include <string>

#include "package/minisign_signature.h"
#include "package/package_seal.h"

constexpr size_t kEd25519PublicKeySize = 32;
constexpr size_t kEd25519SecretKeySize = 64;  // libsodium's form: seed, then public key

struct SecretKey {
  KeyNumber key_number{};
  std::array<unsigned char, kEd25519SecretKeySize> secret{};
  ~SecretKey();  // wipes the key
};

struct PublicKey {
  KeyNumber key_number{};
  std::array<unsigned char, kEd25519PublicKeySize> key{};
};

// Asks for the password of a protected key; false, after the failure's
// line in messages, when there is none to be had.
using PasswordSource = std::function<bool(std::string& password, FILE* messages)>;

// Reads a minisign secret key file. A key protected by a password is opened
// with the scrypt parameters the file holds and the password that
// ask_password gives; its checksum tells a wrong password from a right one.
// False, after the failure's line in messages, on any failure.
bool load_secret_key(const std::string& path, const PasswordSource& ask_password, SecretKey& key,
                     FILE* messages);

// The second line of a minisign public key file, alone (as minisign -P
// takes it), or a whole public key file; false as above.
bool parse_public_key(const std::string& base64, PublicKey& key, FILE* messages);
bool load_public_key_file(const std::string& path, PublicKey& key, FILE* messages);

// The public half of a secret key, to check what it signed before.
PublicKey public_key_of(const SecretKey& key);

// The .minisig text of a prehashed ("ED") signature over prehash, with its
// trusted comment and global signature.
std::string sign_prehash(const SecretKey& key, const Digest& prehash,
                         const std::string& trusted_comment);

enum class SignatureCheck {
  kGood,
  kOtherKey,             // signed by another key ID
  kLegacyAlgorithm,      // "Ed", over the bytes themselves; seals are never signed so
  kBadSignature,         // does not match the prehash
  kBadTrustedComment,    // the global signature does not match the trusted comment
};

SignatureCheck check_signature(const MinisignSignature& signature, const PublicKey& key,
                               const Digest& prehash);

// Whether a trusted comment may go into a seal: it must be one line, and
// hold neither marker text, or an older launcher's backward scan could take
// it for the trailer. False after the reason's line in messages.
bool trusted_comment_fits(const std::string& comment, FILE* messages);

// minisign's own form: "timestamp:<seconds>\tfile:<name>\thashed".
std::string default_trusted_comment(long long timestamp, const std::string& file_name);
