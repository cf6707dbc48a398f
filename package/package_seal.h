// The seal behind a package's trailer: a BLAKE2b-512 digest of each region
// of the package (launcher image, attachment, trailer) and, when the package
// is signed, a signature in minisign's text form over every byte before the
// seal. A fixed footer at the very end gives the seal's length, so the seal
// is found from the end.
//
// The seal is text without a NUL: no window of it can read as the version
// marker, which is followed by a NUL, so every launcher's backward scan
// steps over it as bytes behind the trailer.
//
//   lodrin seal 1
//   launcher <bytes> blake2b-512 <128 hex digits>
//   attachment <bytes> blake2b-512 <128 hex digits>
//   trailer <bytes> blake2b-512 <128 hex digits>
//   <the .minisig text, four lines, when signed>
//   lodrin seal end <length: 8 decimal digits, the whole seal, footer included>
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "package/package_reader.h"

namespace package_seal {

constexpr char kSealHeader[] = "lodrin seal 1\n";
constexpr char kFooterText[] = "lodrin seal end ";
constexpr size_t kFooterLengthDigits = 8;
constexpr size_t kFooterSize = sizeof kFooterText - 1 + kFooterLengthDigits + 1;
// Far more than any seal written here needs; a longer one is damaged.
constexpr size_t kMaxSealSize = 16 * 1024;
constexpr size_t kDigestSize = 64;

}  // namespace package_seal

using Digest = std::array<unsigned char, package_seal::kDigestSize>;

// The three regions, in file order.
enum class PackageRegion { kLauncher = 0, kAttachment = 1, kTrailer = 2 };
constexpr size_t kRegionCount = 3;

// "launcher image", "attachment", "trailer": the names messages use.
const char* region_name(PackageRegion region);

struct SealedRegion {
  int64_t size = 0;
  Digest digest{};
};

struct PackageSeal {
  SealedRegion regions[kRegionCount];
  std::string signature_text;  // the .minisig text, verbatim; empty when unsigned
};

// The region sizes as the launcher reads the trailer: the launcher image
// up to the attachment's start, the attachment, and the trailer up to its
// end. False when the trailer's numbers give no such regions (an
// attachment length that reaches before the file's start, for instance).
bool regions_of_trailer(const PackageTrailer& trailer, int64_t (&sizes)[kRegionCount]);

// The seal's text, footer included.
std::string encode_seal(const PackageSeal& seal);

enum class SealState {
  kAbsent,          // nothing behind the trailer looks like a seal
  kFound,           // a whole seal, from the trailer end to the file end
  kDamaged,         // a seal that cannot be read, or does not lie where it must
  kFollowedByBytes, // a whole seal at the trailer end, with bytes after it
};

struct SealLookup {
  SealState state = SealState::kAbsent;
  int64_t start = 0;        // where the seal starts (kFound, kFollowedByBytes)
  int64_t length = 0;       // its length, footer included
  int64_t bytes_after = 0;  // kFollowedByBytes: how many bytes follow it
  std::string damage;       // kDamaged: what is wrong, as a phrase
  PackageSeal seal;
};

// For a package whose trailer cannot be read: the seal is then looked for
// by its footer alone.
constexpr int64_t kTrailerEndUnknown = -1;

// Looks for the seal of the open package whose trailer ends at trailer_end:
// first by the footer at the end of the file, then, when there is none, at
// the trailer end. Reads only, with positioned reads.
SealLookup find_seal(int package_fd, int64_t file_size, int64_t trailer_end);

// BLAKE2b-512 of each region, read from the start of the open package.
// whole, when given, receives the digest of all three regions as one,
// minisign's prehash of the bytes they cover. False when a read fails or
// the file ends first.
bool digest_regions(int package_fd, const int64_t (&sizes)[kRegionCount],
                    Digest (&digests)[kRegionCount], Digest* whole = nullptr);

// 128 lowercase hex digits.
std::string digest_hex(const Digest& digest);

// How the package's bytes compare with the seal's digests, each region
// taken where the seal says it lies.
struct SealDigestCheck {
  bool read = false;  // false: the package could not be read through
  bool differs[kRegionCount] = {};
  Digest whole{};  // the prehash of every byte before the seal, when asked for
};
SealDigestCheck check_seal_digests(int package_fd, const PackageSeal& seal, bool want_whole);

// Whether the seal's regions are those the trailer gives.
bool seal_matches_regions(const PackageSeal& seal, const int64_t (&sizes)[kRegionCount]);

// Whether the trailer's regions are those the seal covers.
bool seal_fits_trailer(const PackageSeal& seal, const PackageTrailer& trailer);

// Whether the trailer region's bytes still have the seal's digest: one read
// of a few hundred bytes.
bool trailer_matches_seal(int package_fd, const PackageSeal& seal);

// What a run asks of the seal before it makes anything: none at all, or one
// that parses strictly, lies over the very trailer the run found, and whose
// trailer digest still holds. The launcher image and the attachment are not
// digested here; the entries' CRCs cover the data. False after "-E- The
// package's seal is damaged: ..." or "-E- The package's trailer changed
// after it was sealed ..." in messages.
bool check_seal_before_run(int package_fd, const PackageTrailer& trailer, FILE* messages);
