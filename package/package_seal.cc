/*
 * Writes, finds and checks the text seal behind a package's trailer, which holds the size and
 * BLAKE2b-512 digest of launcher image, attachment and trailer. find_seal tries a footer at the
 * file's end first, then a seal right at the trailer's end; both ways go through parse_seal, which
 * accepts a text only if encode_seal would write the same bytes. Digests are checked apart from
 * the lookup: check_seal_digests hashes all three regions, while check_seal_before_run compares
 * the region sizes and hashes the trailer alone. A SealLookup carries the state and any damage
 * phrase between these steps.
 */
#include "package/package_seal.h"

#include <blake2.h>
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/file_io.h"
#include "base/printable_text.h"
#include "package/minisign_signature.h"
#include "package/package_layout.h"
#include "package/text_lines.h"

using namespace package_seal;

// libb2 runs its SSE or AVX code where the processor has it, and on the
// x86-64 machine where this was measured that code hashed at half the
// speed of its portable code (143 MiB: 0.29 s against 0.14 s), while a
// check hashes every byte of the package. A libb2 built with all of them exports the
// portable code under names of its own (not in its header); the build
// looks for them and the digests use them where they are.
#if LODRIN_BLAKE2B_PORTABLE_CODE
extern "C" {
int blake2b_init_ref(blake2b_state* state, size_t digest_size);
int blake2b_update_ref(blake2b_state* state, const uint8_t* bytes, size_t size);
int blake2b_final_ref(blake2b_state* state, uint8_t* digest, size_t digest_size);
}
// The three digest steps all go through this macro, so that one variant of the code starts, feeds
// and finishes a state.
#define LODRIN_BLAKE2B(step) blake2b_##step##_ref
#else
#define LODRIN_BLAKE2B(step) blake2b_##step
#endif

namespace {

// BLAKE2b mixes the digest size into its starting state, so the size given here and in end_digest
// must be the same.
void start_digest(blake2b_state& state) { LODRIN_BLAKE2B(init)(&state, kDigestSize); }

void add_to_digest(blake2b_state& state, const uint8_t* bytes, size_t size) {
  LODRIN_BLAKE2B(update)(&state, bytes, size);
}

void end_digest(blake2b_state& state, Digest& digest) {
  LODRIN_BLAKE2B(final)(&state, digest.data(), kDigestSize);
}

constexpr size_t kReadBlockSize = 64 * 1024;
constexpr char kDigestName[] = "blake2b-512";
// The words that start the region lines, in file order.
constexpr char kRegionsDoNotEnd[] = "the seal's regions do not end where the seal starts";
// The index is shared with PackageRegion, the seal's regions and the size arrays, so a change of
// order has to be made in all of them.
const char* const kRegionWords[kRegionCount] = {"launcher", "attachment", "trailer"};

bool read_exactly(int fd, int64_t position, void* buffer, size_t size) {
  return read_at(fd, buffer, size, position) == static_cast<ssize_t>(size);
}

// True for a count of 0, so a caller with a text of open length has to refuse the empty one
// itself.
bool all_digits(const char* text, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// The seal length a footer gives, or -1 when the bytes are no footer.
int64_t footer_length(const char* footer) {
  // A footer is the fixed text, a fixed count of digits and a line feed; the caller must provide
  // kFooterSize readable bytes. A length of 0 still counts as a footer here, and seal_by_footer
  // refuses it.
  constexpr size_t text_size = sizeof kFooterText - 1;
  if (std::memcmp(footer, kFooterText, text_size) != 0 ||
      !all_digits(footer + text_size, kFooterLengthDigits) ||
      footer[kFooterSize - 1] != '\n') {
    return -1;
  }
  int64_t length = 0;
  for (size_t i = 0; i < kFooterLengthDigits; ++i) length = length * 10 + (footer[text_size + i] - '0');
  return length;
}

// Uppercase digits are refused: digest_hex writes lowercase, and a digest has just that one
// spelling in a seal.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool parse_digest_hex(const std::string& text, Digest& digest) {
  if (text.size() != 2 * kDigestSize) return false;
  for (size_t i = 0; i < kDigestSize; ++i) {
    int high = hex_value(text[2 * i]), low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    digest[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

// "<word> <bytes> blake2b-512 <hex>"
bool parse_region_line(const std::string& line, const char* word, SealedRegion& region) {
  std::string prefix = std::string(word) + " ";
  if (line.compare(0, prefix.size(), prefix) != 0) return false;
  size_t size_end = line.find(' ', prefix.size());
  if (size_end == std::string::npos) return false;
  std::string size_text = line.substr(prefix.size(), size_end - prefix.size());
  // Eighteen digits stay below 10^18, so neither strtoll nor the sum of three regions can overflow
  // 64 bits. The digit check also keeps out signs and spaces, which strtoll would take.
  if (size_text.empty() || size_text.size() > 18 || !all_digits(size_text.data(), size_text.size())) {
    return false;
  }
  region.size = std::strtoll(size_text.c_str(), nullptr, 10);
  std::string name = std::string(kDigestName) + " ";
  // size_end is the index of a space inside the line, so size_end + 1 is at most the line's length
  // and compare cannot throw.
  if (line.compare(size_end + 1, name.size(), name) != 0) return false;
  return parse_digest_hex(line.substr(size_end + 1 + name.size()), region.digest);
}

// The bytes a seal line may hold: printable ASCII and TAB (the default
// trusted comment holds TABs). The trusted comment may also hold UTF-8, as
// a file name reaches it. No NUL and no other control byte anywhere: a seal
// is text that cannot hide a trailer or move a terminal's cursor.
bool is_seal_line(const std::string& line, bool utf8_allowed) {
  for (size_t at = 0; at < line.size();) {
    if (line[at] == '\t') {
      ++at;
      continue;
    }
    size_t length = printable_character_length(line, at);
    if (length == 0 || (length > 1 && !utf8_allowed)) return false;
    at += length;
  }
  return true;
}

bool all_lines_are_seal_text(const std::string& text) {
  static const char kTrustedPrefix[] = "trusted comment: ";
  size_t position = 0;
  std::string line;
  while (take_line(text, position, line)) {
    // The prefix alone decides, wherever the line stands; that the comment is in its proper place
    // is left to the signature parser.
    bool trusted_comment = line.compare(0, sizeof kTrustedPrefix - 1, kTrustedPrefix) == 0;
    if (!is_seal_line(line, trusted_comment)) return false;
  }
  // The lines must use up the whole text; a rest that is no complete line makes it fail.
  return position == text.size();
}

// Marks the lookup damaged, what is wrong as its phrase.
bool mark_damaged(SealLookup& lookup, const std::string& what) {
  // The result is always false, so that a parser can mark the damage and return in one statement.
  lookup.state = SealState::kDamaged;
  lookup.damage = what;
  return false;
}

// Parses a whole seal, footer included, strictly into lookup.seal: its
// fixed lines in order, a signature that reads as one, and nothing else,
// written exactly as the generator writes it. False with the lookup marked
// damaged and what is wrong in its damage.
bool parse_seal(const std::string& text, SealLookup& lookup) {
  PackageSeal& seal = lookup.seal;
  const size_t header_size = sizeof kSealHeader - 1;
  if (text.compare(0, header_size, kSealHeader) != 0) {
    return mark_damaged(lookup, "the seal has no valid first line");
  }
  // Checked ahead of the parsing, so that stray control bytes are reported as such and not as a
  // damaged region line.
  if (!all_lines_are_seal_text(text)) {
    return mark_damaged(lookup, "the seal holds bytes that are no seal text");
  }
  size_t position = header_size;
  for (size_t i = 0; i < kRegionCount; ++i) {
    std::string line;
    if (!take_line(text, position, line) ||
        !parse_region_line(line, kRegionWords[i], seal.regions[i])) {
      return mark_damaged(lookup, std::string("the seal's line for the ") +
                                      region_name(static_cast<PackageRegion>(i)) + " is damaged");
    }
  }
  // Cannot wrap below zero: both callers pass a text of at least kFooterSize bytes.
  size_t footer_start = text.size() - kFooterSize;
  // Region lines may have been read out of the footer's own bytes when the text is short; the
  // substr length below would then wrap.
  if (position > footer_start) {
    return mark_damaged(lookup, "the seal is damaged before its footer");
  }
  // What lies between the region lines and the footer is the signature; nothing there means an
  // unsigned seal, which is valid.
  seal.signature_text = text.substr(position, footer_start - position);
  MinisignSignature signature;
  if (!seal.signature_text.empty() &&
      !reads_as_minisign_signature(seal.signature_text, signature)) {
    return mark_damaged(lookup, "the seal's signature is damaged");
  }
  // Writing the seal anew and comparing catches what the parsers above let pass, such as a region
  // size of "007", which would be written as "7", or a footer length that is not the text's own.
  if (encode_seal(seal) != text) {
    return mark_damaged(lookup, "the seal is not written as a seal is written");
  }
  return true;
}

// The seal's regions must cover every byte before it.
bool regions_end_at(const PackageSeal& seal, int64_t start) {
  int64_t total = 0;
  for (const SealedRegion& region : seal.regions) total += region.size;
  return total == start;
}

// Starts from a fresh lookup, so that a seal which parsed but failed a later check is not handed
// out with the damage.
SealLookup damaged(const std::string& what) {
  SealLookup lookup;
  mark_damaged(lookup, what);
  return lookup;
}

// The last bytes of a file, as many as the longest seal: a seal found by
// its footer is read with the footer, in one read.
struct FileTail {
  int64_t start = 0;
  std::string bytes;
};

bool read_tail(int fd, int64_t file_size, FileTail& tail) {
  // A file shorter than the longest seal is read from its first byte. The file must not be empty,
  // which find_seal makes sure of.
  tail.start = std::max<int64_t>(0, file_size - static_cast<int64_t>(kMaxSealSize));
  tail.bytes.assign(static_cast<size_t>(file_size - tail.start), '\0');
  return read_exactly(fd, tail.start, &tail.bytes[0], tail.bytes.size());
}

// A seal whose footer ends the file.
SealLookup seal_by_footer(const FileTail& tail, int64_t file_size, int64_t trailer_end,
                          int64_t length) {
  // These limits come before any subtraction: they keep the start within the file and within the
  // tail already read, so the substr below is in range.
  if (length < static_cast<int64_t>(kFooterSize) || length > static_cast<int64_t>(kMaxSealSize) ||
      length > file_size) {
    return damaged("the seal's footer gives a length of " + std::to_string(length) +
                   " bytes, which no seal has");
  }
  // In a file of 10000 bytes, a length of 700 puts the start at 9300. A trailer end of 9300 fits,
  // 9400 means the seal reaches into the trailer, and 9250 leaves a gap of 50 bytes.
  const int64_t start = file_size - length;
  const bool trailer_known = trailer_end != kTrailerEndUnknown;
  if (trailer_known && start < trailer_end) {
    return damaged("the seal's footer gives a length that reaches into the trailer");
  }
  SealLookup lookup;
  // Parsed before the gap is judged, so that damage in the text itself is the fault reported.
  if (!parse_seal(tail.bytes.substr(static_cast<size_t>(start - tail.start)), lookup)) {
    return lookup;
  }
  if (trailer_known && start > trailer_end) {
    return damaged(std::to_string(start - trailer_end) + " bytes lie between the trailer and the seal");
  }
  if (!regions_end_at(lookup.seal, start)) return damaged(kRegionsDoNotEnd);
  lookup.state = SealState::kFound;
  lookup.start = start;
  lookup.length = length;
  return lookup;
}

// A seal that starts at the trailer end but does not end the file.
SealLookup seal_at_trailer_end(int fd, int64_t file_size, int64_t trailer_end) {
  const int64_t available = file_size - trailer_end;
  const size_t header_size = sizeof kSealHeader - 1;
  if (available < static_cast<int64_t>(header_size)) return SealLookup{};
  std::string text(static_cast<size_t>(std::min<int64_t>(available, kMaxSealSize)), '\0');
  if (!read_exactly(fd, trailer_end, &text[0], text.size())) return damaged("the seal cannot be read");
  // Other bytes behind the trailer are no damaged seal but none at all, hence the untouched
  // lookup; from here on the header is there, and each fault counts as damage.
  if (text.compare(0, header_size, kSealHeader) != 0) return SealLookup{};
  // The leading line feed makes the footer text count only at the start of a line.
  const std::string footer_line_start = std::string("\n") + kFooterText;
  size_t footer = text.find(footer_line_start);
  if (footer == std::string::npos || text.size() - (footer + 1) < kFooterSize) {
    return damaged("the seal is cut short: its footer is missing");
  }
  // The text starts where the seal does, so this end is also the seal's length. With the line feed
  // at offset 599, the footer starts at 600 and has to say 600 + kFooterSize. Bytes that are no
  // footer give -1 and fail the comparison as well.
  const size_t end = footer + 1 + kFooterSize;
  if (footer_length(&text[footer + 1]) != static_cast<int64_t>(end)) {
    return damaged("the seal's footer does not give its length");
  }
  // parse_seal takes the last bytes of its text for the footer, so whatever follows the seal has
  // to be cut off first.
  text.resize(end);
  SealLookup lookup;
  if (!parse_seal(text, lookup)) return lookup;
  if (!regions_end_at(lookup.seal, trailer_end)) return damaged(kRegionsDoNotEnd);
  lookup.state = SealState::kFollowedByBytes;
  lookup.start = trailer_end;
  lookup.length = static_cast<int64_t>(end);
  lookup.bytes_after = available - lookup.length;
  return lookup;
}

// The counterpart of parse_region_line: a change to the form here must be made there too, or
// parse_seal refuses the seals written.
void append_region_line(std::string& text, const char* word, const SealedRegion& region) {
  text += std::string(word) + " " + std::to_string(region.size) + " " + kDigestName + " " +
          digest_hex(region.digest) + "\n";
}

}  // namespace

// These names are for messages; the words in the seal are those of kRegionWords, so rewording here
// leaves the format as it is.
const char* region_name(PackageRegion region) {
  switch (region) {
    case PackageRegion::kLauncher: return "launcher image";
    case PackageRegion::kAttachment: return "attachment";
    case PackageRegion::kTrailer: return "trailer";
  }
  return "";
}

bool regions_of_trailer(const PackageTrailer& trailer, int64_t (&sizes)[kRegionCount]) {
  const int64_t trailer_end = trailer.file_size - static_cast<int64_t>(trailer.slack);
  // Widened to 64 bits before adding, as the sum of two 32-bit fields may exceed 2^32.
  const int64_t attachment_end = int64_t{trailer.attachment_start} + trailer.attachment_length;
  if (attachment_end > trailer_end) return false;
  // The sizes add up to the trailer end, as regions_end_at demands. An attachment at 1000 of 500
  // bytes with a trailer end of 1800 gives 1000, 500 and 300.
  sizes[0] = trailer.attachment_start;
  sizes[1] = trailer.attachment_length;
  sizes[2] = trailer_end - attachment_end;
  return true;
}

std::string digest_hex(const Digest& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xf];
  }
  return text;
}

std::string encode_seal(const PackageSeal& seal) {
  std::string text = kSealHeader;
  for (size_t i = 0; i < kRegionCount; ++i) append_region_line(text, kRegionWords[i], seal.regions[i]);
  text += seal.signature_text;
  char footer[kFooterSize + 1];
  // The length counts the footer too, which is possible before it is written because its digits
  // are padded to a fixed width.
  std::snprintf(footer, sizeof footer, "%s%0*zu\n", kFooterText, static_cast<int>(kFooterLengthDigits),
                text.size() + kFooterSize);
  return text + footer;
}

SealLookup find_seal(int package_fd, int64_t file_size, int64_t trailer_end) {
  const int64_t footer_size = static_cast<int64_t>(kFooterSize);
  // With fewer bytes than a footer behind the trailer, no whole seal can end the file, and the
  // tail is not read.
  if (file_size >= footer_size && file_size - trailer_end >= footer_size) {
    FileTail tail;
    if (!read_tail(package_fd, file_size, tail)) return damaged("the seal cannot be read");
    int64_t length = footer_length(&tail.bytes[tail.bytes.size() - kFooterSize]);
    if (length >= 0) {
      SealLookup by_footer = seal_by_footer(tail, file_size, trailer_end, length);
      if (by_footer.state != SealState::kDamaged) return by_footer;
      // Without a trailer end there is no second place to look, so the damage stands.
      if (trailer_end == kTrailerEndUnknown) return by_footer;
      // Bytes that end like a footer after a whole seal are bytes after it.
      SealLookup at_trailer_end = seal_at_trailer_end(package_fd, file_size, trailer_end);
      // Only a whole seal at the trailer end overrides the footer's finding; otherwise the damage
      // found by the footer is the one reported.
      return at_trailer_end.state == SealState::kFollowedByBytes ? at_trailer_end : by_footer;
    }
  }
  if (trailer_end == kTrailerEndUnknown) return SealLookup{};
  return seal_at_trailer_end(package_fd, file_size, trailer_end);
}

// Hashes the regions as adjoining stretches from byte 0. The digest in whole, when asked for,
// covers the three regions together in the same pass, without the seal behind them. After a failed
// read the digests are incomplete and must not be used.
bool digest_regions(int package_fd, const int64_t (&sizes)[kRegionCount],
                    Digest (&digests)[kRegionCount], Digest* whole) {
  blake2b_state whole_state;
  if (whole != nullptr) start_digest(whole_state);
  char block[kReadBlockSize];
  int64_t position = 0;
  for (size_t i = 0; i < kRegionCount; ++i) {
    blake2b_state state;
    start_digest(state);
    for (int64_t left = sizes[i]; left > 0;) {
      // A region of 150000 bytes is read as 65536, 65536 and 18928, so no block crosses into the
      // next region; a region of size 0 gets the digest of no bytes.
      size_t wanted = static_cast<size_t>(std::min<int64_t>(left, kReadBlockSize));
      if (!read_exactly(package_fd, position, block, wanted)) return false;
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(block);
      add_to_digest(state, bytes, wanted);
      if (whole != nullptr) add_to_digest(whole_state, bytes, wanted);
      position += static_cast<int64_t>(wanted);
      left -= static_cast<int64_t>(wanted);
    }
    end_digest(state, digests[i]);
  }
  if (whole != nullptr) end_digest(whole_state, *whole);
  return true;
}

SealDigestCheck check_seal_digests(int package_fd, const PackageSeal& seal, bool want_whole) {
  SealDigestCheck check;
  int64_t sizes[kRegionCount];
  for (size_t i = 0; i < kRegionCount; ++i) sizes[i] = seal.regions[i].size;
  Digest digests[kRegionCount];
  check.read = digest_regions(package_fd, sizes, digests, want_whole ? &check.whole : nullptr);
  // After a failed read nothing is compared, so differs means something only when read is true.
  for (size_t i = 0; i < kRegionCount && check.read; ++i) {
    check.differs[i] = digests[i] != seal.regions[i].digest;
  }
  return check;
}

bool seal_matches_regions(const PackageSeal& seal, const int64_t (&sizes)[kRegionCount]) {
  for (size_t i = 0; i < kRegionCount; ++i) {
    if (seal.regions[i].size != sizes[i]) return false;
  }
  return true;
}

// Compares sizes alone and reads no bytes; a trailer whose attachment runs past the trailer end
// fits no seal.
bool seal_fits_trailer(const PackageSeal& seal, const PackageTrailer& trailer) {
  int64_t sizes[kRegionCount];
  return regions_of_trailer(trailer, sizes) && seal_matches_regions(seal, sizes);
}

bool trailer_matches_seal(int package_fd, const PackageSeal& seal) {
  const SealedRegion& trailer = seal.regions[static_cast<size_t>(PackageRegion::kTrailer)];
  // The size comes from the seal's text, so it has to be held against the largest trailer before
  // that many bytes are read into the fixed buffer.
  if (trailer.size > static_cast<int64_t>(package_layout::kMaxTrailerSize)) return false;
  const int64_t start = seal.regions[0].size + seal.regions[1].size;
  unsigned char bytes[package_layout::kMaxTrailerSize];
  const size_t size = static_cast<size_t>(trailer.size);
  if (!read_exactly(package_fd, start, bytes, size)) return false;
  Digest digest;
  blake2b_state state;
  start_digest(state);
  add_to_digest(state, bytes, size);
  end_digest(state, digest);
  return digest == trailer.digest;
}

// Decides whether the launcher may go on; a refusal prints one line. Launcher image and attachment
// are not hashed here, which keeps the cost independent of the package's size.
bool check_seal_before_run(int package_fd, const PackageTrailer& trailer, FILE* messages) {
  const int64_t trailer_end = trailer.file_size - static_cast<int64_t>(trailer.slack);
  SealLookup lookup = find_seal(package_fd, trailer.file_size, trailer_end);
  std::string damage = lookup.damage;
  switch (lookup.state) {
    // A seal is optional: a package without one runs.
    case SealState::kAbsent:
      return true;
    case SealState::kDamaged:
      break;
    case SealState::kFound:
    // Bytes behind a whole seal do not stop a run; the seal is checked as if it ended the file.
    case SealState::kFollowedByBytes:
      // The sizes come first: only when they agree is the sealed trailer region the very trailer
      // the launcher has read, and its digest worth comparing.
      if (!seal_fits_trailer(lookup.seal, trailer)) {
        damage = "its regions do not line up with the trailer";
        break;
      }
      if (trailer_matches_seal(package_fd, lookup.seal)) return true;
      std::fputs("-E- The package's trailer changed after it was sealed; nothing was run\n",
                  messages);
      return false;
  }
  // Reached for a damaged seal and for regions that do not fit, each with its own phrase in
  // damage.
  std::fprintf(messages, "-E- The package's seal is damaged: %s; nothing was run\n",
               damage.c_str());
  return false;
}
