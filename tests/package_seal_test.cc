// The seal behind the trailer: where it lies, what it holds, how it is found
// from the end, and what counts as damage.
#include "package/package_seal.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "package/package_layout.h"
#include "tests/test_support.h"

namespace {

// Four lines shaped as a minisign signature: an ED signature by key
// 0706050403020100; nothing checks it here.
const std::string kSignatureShapedText =
    "untrusted comment: a\n"
    "RUQAAQIDBAUGBxERERERERERERERERERERERERERERERERERERERERERERERERERERERERERERERERERERERERERERERERERERE=\n"
    "trusted comment: b\tc\n"
    "IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIg==\n";

// Keeps the trailer and the seal lookup from one opening of the file, so that a test can hold one
// against the other, such as the trailer's slack against the seal's length.
struct ReadSeal {
  PackageTrailer trailer;
  SealLookup lookup;
};

// The trailer is read first because find_seal takes the file's size and the trailer's end from it.
// The checks are EXPECT, not ASSERT: gtest's ASSERT macros return without a value and so do not
// compile in a function that returns one.
ReadSeal read_seal(const std::string& path) {
  ReadSeal read;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(read_package_trailer(fd, path, read.trailer, stderr), PackageReadResult::kRead);
  // Slack counts the bytes behind the trailer, so the file size less the slack is the offset where
  // the trailer ends and a seal should start.
  read.lookup = find_seal(fd, read.trailer.file_size,
                          read.trailer.file_size - static_cast<int64_t>(read.trailer.slack));
  close(fd);
  return read;
}

// b2sum is BLAKE2b-512 too: an implementation of its own.
std::string b2sum_of(const std::string& bytes, TempDir& scratch) {
  // The bytes go through a file, since they may hold NULs, which a shell argument cannot carry.
  write_file(scratch / "region", bytes);
  run_shell("b2sum < '" + scratch / "region" + "' | cut -d' ' -f1 > '" + scratch / "sum" + "'");
  std::string sum = read_file(scratch / "sum");
  // Drops the line end that cut leaves. Were the output empty, size() - 1 would wrap to the
  // largest size_t and substr would return an empty string, which then fails the caller's
  // comparison.
  return sum.substr(0, sum.size() - 1);
}

class Seal : public ::testing::Test {
 protected:
  Seal() {
    write_file(scratch / "attachment", "attachment bytes, not even an archive");
    contents.archive_path = scratch / "attachment";
    contents.command_template = "tool %argv%";
  }

  // Each call writes the package anew at the path in package. Tests then write changed copies over
  // that same path, so they keep the returned bytes as their original.
  std::string sealed_bytes() {
    make_package(contents, package);
    return read_file(package);
  }

  // Must stay above package: members are initialised in the order of their declaration, and
  // package's path is built from scratch.
  TempDir scratch;
  std::string package = scratch / "package.bin";
  PackageContents contents;
};

TEST_F(Seal, EveryPackageEndsInOneThatHoldsItsRegionsDigests) {
  const std::string bytes = sealed_bytes();
  const std::string launcher = read_file(kLodrinBinary);
  const size_t attachment_size = read_file(contents.archive_path).size();
  ReadSeal read = read_seal(package);
  ASSERT_EQ(read.lookup.state, SealState::kFound) << read.lookup.damage;
  // The trailer takes 300 bytes here: command 256, attachment length 4, version marker 32 and
  // layout version 8. A package with an extra tool command has a longer one.
  const int64_t trailer_end = static_cast<int64_t>(launcher.size() + attachment_size + 300);
  EXPECT_EQ(read.lookup.start, trailer_end);
  EXPECT_EQ(read.lookup.length, static_cast<int64_t>(bytes.size()) - trailer_end);
  EXPECT_EQ(read.trailer.slack, static_cast<uint64_t>(read.lookup.length));
  EXPECT_EQ(read.lookup.seal.signature_text, "");

  // The three regions lie end to end in file order, launcher, attachment, trailer, and together
  // cover the bytes before the seal with no gap.
  const std::string regions[kRegionCount] = {launcher, bytes.substr(launcher.size(), attachment_size),
                                             bytes.substr(launcher.size() + attachment_size, 300)};
  for (size_t i = 0; i < kRegionCount; ++i) {
    EXPECT_EQ(read.lookup.seal.regions[i].size, static_cast<int64_t>(regions[i].size()));
    EXPECT_EQ(digest_hex(read.lookup.seal.regions[i].digest), b2sum_of(regions[i], scratch)) << i;
  }
  // Text alone, so that no window of it reads as a marker followed by its NUL.
  const std::string seal = bytes.substr(static_cast<size_t>(trailer_end));
  EXPECT_EQ(seal.find('\0'), std::string::npos);
  // rfind with position 0 can match at the start alone, so this tests for a prefix.
  EXPECT_EQ(seal.rfind("lodrin seal 1\nlauncher " + std::to_string(launcher.size()) +
                           " blake2b-512 ", 0),
            0u)
      << seal;
  // The footer is 25 bytes: 16 of text with its space, 8 digits and a line end. The length it
  // gives counts the footer too and is padded with zeros: a seal of 512 bytes would get 8 - 3 = 5
  // zeros, so 00000512.
  EXPECT_EQ(seal.substr(seal.size() - 25),
            "lodrin seal end " + std::string(8 - std::to_string(seal.size()).size(), '0') +
                std::to_string(seal.size()) + "\n");
  // The other tests use seal_length to work out where the trailer ends, so it has to agree with
  // the seal found here.
  EXPECT_EQ(seal_length(bytes), seal.size());

  // head -c cuts it off, and leaves the package as it was before.
  contents.sealed = false;
  make_package(contents, scratch / "unsealed.bin");
  EXPECT_EQ(read_file(scratch / "unsealed.bin"), bytes.substr(0, static_cast<size_t>(trailer_end)));
}

TEST_F(Seal, TheCheckNamesTheRegionThatDiffers) {
  std::string bytes = sealed_bytes();
  const size_t launcher_size = read_file(kLodrinBinary).size();
  const size_t trailer_end = bytes.size() - seal_length(bytes);
  // Regions count from 0 as launcher, attachment, trailer. The last case changes the trailer's
  // final byte, at the end of the layout version's field, where the trailer can still be read;
  // read_seal expects that.
  const struct {
    size_t at;
    int region;  // -1: none differs
  } cases[] = {{0, -1}, {100, 0}, {launcher_size + 3, 1}, {trailer_end - 1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    std::string changed = bytes;
    // Flipping a bit is sure to change the byte, and it moves nothing, so the seal is still where
    // the trailer ends.
    if (c.region >= 0) changed[c.at] ^= 0x01;
    write_file(package, changed);
    ReadSeal read = read_seal(package);
    // The seal is found even when a region has changed: find_seal judges where the seal lies and
    // how it is written, and comparing digests is left to check_seal_digests.
    ASSERT_EQ(read.lookup.state, SealState::kFound);
    int fd = open(package.c_str(), O_RDONLY | O_CLOEXEC);
    SealDigestCheck check = check_seal_digests(fd, read.lookup.seal, true);
    close(fd);
    ASSERT_TRUE(check.read);
    // With region -1 no index matches, so the unchanged package must show no difference at all.
    for (int i = 0; i < static_cast<int>(kRegionCount); ++i) EXPECT_EQ(check.differs[i], i == c.region) << i;
    // The whole digest runs over the three regions as they now are, changed byte included, and
    // stops before the seal.
    EXPECT_EQ(digest_hex(check.whole), b2sum_of(changed.substr(0, trailer_end), scratch));
    int64_t sizes[kRegionCount];
    ASSERT_TRUE(regions_of_trailer(read.trailer, sizes));
    // Sizes are compared apart from digests: a flipped byte leaves the sizes in trailer and seal
    // equal.
    EXPECT_TRUE(seal_matches_regions(read.lookup.seal, sizes));
  }
}

TEST_F(Seal, FoundFromTheEndOrAtTheTrailerEnd) {
  const std::string bytes = sealed_bytes();
  const size_t length = seal_length(bytes);
  const size_t trailer_end = bytes.size() - length;
  const std::string seal = bytes.substr(trailer_end);
  std::string damaged_line = bytes;
  // The seal's first line, "lodrin seal 1" and its line end, takes 14 bytes; 20 more land within
  // the line after it.
  damaged_line[trailer_end + 14 + 20] = 'x';  // inside the launcher's line
  std::string long_footer = bytes;
  // The last byte is the line end, so the one before it is the final digit of the length. One more
  // there puts the seal's start one byte before the trailer's end.
  long_footer[bytes.size() - 2] += 1;
  // A look-alike footer gives 4 bytes, less than the footer's own 25. Behind a whole seal it
  // counts as 25 bytes that follow; alone behind the trailer it is damage. A seal cut after 40
  // bytes still has its first line and so counts as cut short, while "other bytes" starts like no
  // seal and counts as absent.
  const struct {
    const char* name;
    std::string bytes;
    SealState state;
    std::string damage;
    int64_t bytes_after;
  } cases[] = {
      {"whole", bytes, SealState::kFound, "", 0},
      {"followed", bytes + "more", SealState::kFollowedByBytes, "", 4},
      {"followed by a footer's look-alike", bytes + "lodrin seal end 00000004\n",
       SealState::kFollowedByBytes, "", 25},
      {"a footer's look-alike alone", bytes.substr(0, trailer_end) + "lodrin seal end 00000004\n",
       SealState::kDamaged, "the seal's footer gives a length of 4 bytes, which no seal has", 0},
      {"cut by a byte", bytes.substr(0, bytes.size() - 1), SealState::kDamaged,
       "the seal is cut short: its footer is missing", 0},
      {"cut inside", bytes.substr(0, trailer_end + 40), SealState::kDamaged,
       "the seal is cut short: its footer is missing", 0},
      {"footer one too long", long_footer, SealState::kDamaged,
       "the seal's footer gives a length that reaches into the trailer", 0},
      {"bytes between", bytes.substr(0, trailer_end) + "zz" + seal, SealState::kDamaged,
       "2 bytes lie between the trailer and the seal", 0},
      {"region line", damaged_line, SealState::kDamaged,
       "the seal's line for the launcher image is damaged", 0},
      {"none", bytes.substr(0, trailer_end), SealState::kAbsent, "", 0},
      {"other bytes", bytes.substr(0, trailer_end) + "other bytes", SealState::kAbsent, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(package, c.bytes);
    ReadSeal read = read_seal(package);
    EXPECT_EQ(read.lookup.state, c.state);
    EXPECT_EQ(read.lookup.damage, c.damage);
    EXPECT_EQ(read.lookup.bytes_after, c.bytes_after);
    // Bytes that follow change neither start nor length. For the other states these two fields are
    // not checked.
    if (c.state == SealState::kFound || c.state == SealState::kFollowedByBytes) {
      EXPECT_EQ(read.lookup.start, static_cast<int64_t>(trailer_end));
      EXPECT_EQ(read.lookup.length, static_cast<int64_t>(length));
    }
  }
}

TEST(SealText, ASignatureTravelsVerbatim) {
  PackageSeal seal;
  for (size_t i = 0; i < kRegionCount; ++i) {
    // Sizes 0, 1000 and 2000 add up to the 3000 bytes laid before the seal, and include an empty
    // region. The digests are filled with 0x00, 0x11 and 0x22, so that mixed-up regions would
    // show.
    seal.regions[i].size = static_cast<int64_t>(i * 1000);
    seal.regions[i].digest.fill(static_cast<unsigned char>(0x11 * i));
  }
  seal.signature_text = kSignatureShapedText;
  const std::string text = encode_seal(seal);
  // The signature lines stand directly before the 25-byte footer, with nothing added between.
  EXPECT_EQ(text.substr(text.size() - 25 - seal.signature_text.size(), seal.signature_text.size()),
            seal.signature_text);
  TempDir scratch;
  // Laid behind 3000 bytes, as the seal's regions say.
  write_file(scratch / "file", std::string(3000, 'x') + text);
  int fd = open((scratch / "file").c_str(), O_RDONLY | O_CLOEXEC);
  // find_seal gets the trailer's end as a number and parses no trailer, so 3000 bytes of x can
  // stand in for a package.
  SealLookup lookup = find_seal(fd, 3000 + static_cast<int64_t>(text.size()), 3000);
  close(fd);
  ASSERT_EQ(lookup.state, SealState::kFound) << lookup.damage;
  EXPECT_EQ(lookup.seal.signature_text, seal.signature_text);
  for (size_t i = 0; i < kRegionCount; ++i) {
    EXPECT_EQ(lookup.seal.regions[i].size, seal.regions[i].size);
    EXPECT_EQ(lookup.seal.regions[i].digest, seal.regions[i].digest);
  }
}

}  // namespace

namespace {

// A seal over 3000 bytes of x, with the given signature lines, as written.
PackageSeal seal_over_3000_bytes(const std::string& signature_text) {
  PackageSeal seal;
  // 1000 + 1500 + 500 makes the 3000 bytes that lookup_behind_3000_bytes writes before the seal.
  // The digests are not worked out from those bytes, as the lookup does not compare them.
  seal.regions[0].size = 1000;
  seal.regions[1].size = 1500;
  seal.regions[2].size = 500;
  seal.signature_text = signature_text;
  return seal;
}

SealLookup lookup_behind_3000_bytes(const std::string& seal_text) {
  TempDir scratch;
  write_file(scratch / "file", std::string(3000, 'x') + seal_text);
  int fd = open((scratch / "file").c_str(), O_RDONLY | O_CLOEXEC);
  SealLookup lookup = find_seal(fd, 3000 + static_cast<int64_t>(seal_text.size()), 3000);
  close(fd);
  return lookup;
}

// Changes the first match alone. A text that is not found fails the test and comes back unchanged,
// so a mistyped case cannot pass unnoticed.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

}  // namespace

// A seal is read strictly: a fake trailer, a terminal's control sequence or
// a signature that is no signature cannot ride in it.
TEST(SealText, OnlyTheWrittenFormIsASeal) {
  const std::string signed_text = encode_seal(seal_over_3000_bytes(kSignatureShapedText));
  const std::string no_seal_text = "the seal holds bytes that are no seal text";
  // Each changed text keeps its length, so that its footer still finds it.
  const struct {
    const char* name;
    std::string from, to;
    std::string damage;  // empty: a seal
  } cases[] = {
      {"as written", "", "", ""},
      {"UTF-8 in the trusted comment", "trusted comment: b\t", "trusted comment: \xc3\xa9", ""},
      {"NUL in the untrusted comment", "comment: a\n", std::string("comment: \0\n", 11), no_seal_text},
      {"escape in the untrusted comment", "comment: a\n", "comment: \x1b\n", no_seal_text},
      {"UTF-8 in the untrusted comment", "comment: a\n", "comment:\xc3\xa9\n", no_seal_text},
      {"C1 control in the trusted comment", "trusted comment: b\t", "trusted comment: \xc2\x9b",
       no_seal_text},
      {"a lone 0x9b in the trusted comment", "trusted comment: b", "trusted comment: \x9b",
       no_seal_text},
      {"carriage return", "trusted comment: b\tc", "trusted comment: b\rc", no_seal_text},
      {"signature that is no signature", "RUQAAQ", "garbag", "the seal's signature is damaged"},
      {"a fifth signature line", "untrusted comment: a\n", "untrusted\ncomment: a\n",
       "the seal's signature is damaged"},
      {"a size with a leading zero", "launcher 1000 ", "launcher 0999 ",
       "the seal is not written as a seal is written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.from.empty() ? signed_text : replaced(signed_text, c.from, c.to);
    // A changed length would make the footer point elsewhere, and the lookup would report that
    // instead of the damage the case is about.
    ASSERT_EQ(text.size(), signed_text.size());
    SealLookup lookup = lookup_behind_3000_bytes(text);
    EXPECT_EQ(lookup.damage, c.damage);
    EXPECT_EQ(lookup.state, c.damage.empty() ? SealState::kFound : SealState::kDamaged);
  }
}
