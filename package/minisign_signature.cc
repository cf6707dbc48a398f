/*
 * Turns the four text lines of a minisign signature into fixed-size fields and checks their form,
 * without any cryptography. parse_minisign_signature walks the text with one running position,
 * strips the comment prefixes and decodes the two base64 lines, whose exact byte counts it checks
 * before copying. The first fault ends the parse with one message line, and the fields filled
 * until then stay filled.
 */
#include "package/minisign_signature.h"

#include <cstdio>
#include <cstring>

#include "base/memory_lines.h"
#include "package/text_lines.h"

namespace {

constexpr char kTrustedPrefix[] = "trusted comment: ";
constexpr size_t kAlgorithmSize = 2;
// The second line decodes to 2 + 8 + 64 = 74 bytes: algorithm, key number, signature.
constexpr size_t kSignatureLineBytes = kAlgorithmSize + kKeyNumberSize + kEd25519SignatureSize;

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool take_prefixed(const std::string& line, const char* prefix, std::string& rest) {
  size_t size = std::strlen(prefix);
  if (line.compare(0, size, prefix) != 0) return false;
  rest = line.substr(size);
  return true;
}

// The line a fault of the signature puts into messages.
bool damaged(FILE* messages, const char* what) {
  std::fprintf(messages, "%s\n", what);
  return false;
}

}  // namespace

bool decode_base64(const std::string& text, std::string& bytes) {
  if (text.size() % 4 != 0) return false;
  bytes.clear();
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding counts only in the last group, as one or two signs at its end; an equals sign
    // elsewhere reaches base64_value and fails the text. "QQ==" has padding 2: its digits 16, 16,
    // 0, 0 make 0x410000, of which the one byte "A" is kept.
    int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
    unsigned value = 0;
    for (int j = 0; j < 4; ++j) {
      int digit = j >= 4 - padding ? 0 : base64_value(text[i + j]);
      if (digit < 0) return false;
      value = value << 6 | static_cast<unsigned>(digit);
    }
    const char group[3] = {static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                           static_cast<char>(value)};
    bytes.append(group, 3 - padding);
  }
  return true;
}

std::string key_id_text(const KeyNumber& key_number) {
  unsigned long long id = 0;
  // Runs from the last byte to the first, as the number is little-endian: bytes 34 12 (hex) and
  // six zeros give "1234".
  for (size_t i = kKeyNumberSize; i > 0; --i) id = id << 8 | key_number[i - 1];
  char text[2 * kKeyNumberSize + 1];
  std::snprintf(text, sizeof text, "%llX", id);
  return text;
}

bool parse_minisign_signature(const std::string& text, MinisignSignature& signature,
                              FILE* messages) {
  size_t position = 0;
  std::string lines[4];
  for (std::string& line : lines) {
    if (!take_line(text, position, line)) {
      return damaged(messages, "the signature does not have four lines");
    }
  }
  if (position != text.size()) return damaged(messages, "the signature has more than four lines");
  if (!take_prefixed(lines[0], kUntrustedCommentPrefix, signature.untrusted_comment)) {
    return damaged(messages, "the signature's first line is no untrusted comment");
  }
  std::string bytes;
  // The size check must precede the copies below, which take fixed counts from fixed offsets; an
  // empty line decodes without fault and is refused here by its size.
  if (!decode_base64(lines[1], bytes) || bytes.size() != kSignatureLineBytes) {
    return damaged(messages, "the signature's second line is not a signature in base64");
  }
  signature.algorithm = bytes.substr(0, kAlgorithmSize);
  if (signature.algorithm != "ED" && signature.algorithm != "Ed") {
    return damaged(messages, "the signature's algorithm is neither ED nor Ed");
  }
  std::memcpy(signature.key_number.data(), &bytes[kAlgorithmSize], kKeyNumberSize);
  std::memcpy(signature.signature.data(), &bytes[kAlgorithmSize + kKeyNumberSize],
              kEd25519SignatureSize);
  if (!take_prefixed(lines[2], kTrustedPrefix, signature.trusted_comment)) {
    return damaged(messages, "the signature's third line is no trusted comment");
  }
  if (!decode_base64(lines[3], bytes) || bytes.size() != kEd25519SignatureSize) {
    return damaged(messages, "the signature's fourth line is not a global signature in base64");
  }
  std::memcpy(signature.global_signature.data(), bytes.data(), kEd25519SignatureSize);
  return true;
}

bool reads_as_minisign_signature(const std::string& text, MinisignSignature& signature) {
  // The parser needs a stream for its message, so it gets one nobody reads; without that stream
  // the text counts as no signature.
  MemoryLines unheard;
  return unheard.file() != nullptr && parse_minisign_signature(text, signature, unheard.file());
}
