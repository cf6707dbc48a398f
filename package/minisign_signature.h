// A signature in minisign's text form (a .minisig file), read without any
// cryptography: what it says, not whether it holds. The package seal
// carries one verbatim.
#pragma once

#include <array>
#include <cstdio>
#include <string>

// The first line of a key file or a signature starts so.
constexpr char kUntrustedCommentPrefix[] = "untrusted comment: ";
constexpr size_t kKeyNumberSize = 8;
constexpr size_t kEd25519SignatureSize = 64;
using KeyNumber = std::array<unsigned char, kKeyNumberSize>;
using Ed25519Signature = std::array<unsigned char, kEd25519SignatureSize>;

struct MinisignSignature {
  std::string untrusted_comment;  // after "untrusted comment: "
  std::string algorithm;          // "ED": signed over the BLAKE2b-512 prehash; "Ed": over the bytes
  KeyNumber key_number{};
  Ed25519Signature signature{};
  std::string trusted_comment;    // after "trusted comment: "
  Ed25519Signature global_signature{};  // over signature, then trusted comment
};

// Reads the four lines of a .minisig text, each ending in a line feed.
// False after one line in messages saying what is wrong with it, a phrase
// that callers quote in a message of their own.
bool parse_minisign_signature(const std::string& text, MinisignSignature& signature,
                              FILE* messages);

// The same for a caller that shows no fault of the signature's own: whether
// text reads as a signature, into signature.
bool reads_as_minisign_signature(const std::string& text, MinisignSignature& signature);

// The key ID people see: the key number as a little-endian 64-bit integer,
// in uppercase hex digits without leading zeros, as minisign prints it.
std::string key_id_text(const KeyNumber& key_number);

// Standard base64 with padding, as minisign writes it. False when the text
// is not that.
bool decode_base64(const std::string& text, std::string& bytes);
