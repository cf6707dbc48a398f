/*
 * Text is walked one character at a time: a lead byte gives the sequence's length, the bytes after
 * it give the code point, and the code point decides whether the character is copied or escaped.
 * Every failure on the way comes back as 0, so one test covers them all.
 */
#include "base/printable_text.h"

#include <cstdio>

namespace {

bool is_continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

struct SequenceShape {
  size_t length;
  unsigned char lead_bits;  // the code point's bits the lead byte holds
};

SequenceShape sequence_shape(unsigned char lead) {
  // 0xc0 and 0xc1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xc2 && lead <= 0xdf) return {2, static_cast<unsigned char>(lead & 0x1f)};
  if (lead >= 0xe0 && lead <= 0xef) return {3, static_cast<unsigned char>(lead & 0x0f)};
  if (lead >= 0xf0 && lead <= 0xf4) return {4, static_cast<unsigned char>(lead & 0x07)};
  return {0, 0};
}

// The code point of a multi-byte sequence, or 0 when it is not valid UTF-8
// in its shortest form.
unsigned long code_point_at(const std::string& text, size_t at, size_t length,
                            unsigned char lead_bits) {
  if (at + length > text.size()) return 0;
  unsigned long code_point = lead_bits;
  for (size_t i = 1; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[at + i]);
    if (!is_continuation(c)) return 0;
    // Each continuation byte adds six bits: e2 82 ac starts with 2, becomes 0x82 and then 0x20ac.
    code_point = code_point << 6 | (c & 0x3f);
  }
  // Indexed by length, the smallest code point that needs that many bytes: e0 80 80 decodes to 0,
  // below 0x800, and is refused.
  static const unsigned long kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code_point < kShortest[length] || code_point > 0x10ffff) return 0;
  if (code_point >= 0xd800 && code_point <= 0xdfff) return 0;
  return code_point;
}

}  // namespace

size_t printable_character_length(const std::string& text, size_t at) {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return lead >= 0x20 && lead < 0x7f ? 1 : 0;
  SequenceShape shape = sequence_shape(lead);
  if (shape.length == 0) return 0;
  unsigned long code_point = code_point_at(text, at, shape.length, shape.lead_bits);
  // U+0080 to U+009F are the C1 controls.
  return code_point >= 0xa0 ? shape.length : 0;
}

std::string printable_text(const std::string& text) {
  std::string shown;
  for (size_t at = 0; at < text.size();) {
    size_t length = printable_character_length(text, at);
    if (length > 0) {
      shown.append(text, at, length);
      at += length;
      continue;
    }
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[at]));
    shown += escaped;
    // Only one byte is passed over, so a character right after a broken lead byte is still judged
    // by itself.
    ++at;
  }
  return shown;
}
