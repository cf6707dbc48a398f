// A vendor's signed package and what an attacker who controls every byte of
// a file can make of it. Each row shows what the four checks an admin may
// run say of the file: minisign over the detached signature, the
// generator's --verify with the maker's key, the package's own --sfx-check,
// and a run. In every row both signature checks reject the file, unless it
// is exactly what was signed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "package/package_seal.h"
#include "tests/test_support.h"
#include "tests/zip_fixtures.h"

namespace {

// What a check said: its status, and what it printed.
struct Outcome {
  int status = -1;
  std::string out;
};

// What a row expects of the run and of --sfx-check; the signature checks
// must reject every row but the first.
enum class RunExpected { kVendorRuns, kAttackerRuns, kRefused, kNotRunnable };
enum class CheckExpected { kClean, kProblem, kNotRunnable };

class SignatureAttack : public ::testing::Test {
 protected:
  SignatureAttack() {
    run_shell("minisign -G -W -p '" + scratch / "maker.pub" + "' -s '" + scratch / "maker.key" +
              "' > /dev/null");
    run_shell("minisign -G -W -p '" + scratch / "attacker.pub" + "' -s '" +
              scratch / "attacker.key" + "' > /dev/null");
    vendor = make("vendor", {"--sign", scratch / "maker.key"});
    vendor_signature = read_file(scratch / "vendor.bin.minisig");
    attacker = make("attacker", {});
  }

  // A package named after maker whose tool prints who made it.
  std::string make(const std::string& maker, const std::vector<std::string>& signing,
                   const std::string& who = "") {
    write_zip_fixture(scratch / (maker + ".zip"),
                      {{"tool", "#!/bin/sh\necho " + (who.empty() ? maker : who) + "\n", 0100755, 0},
                       {"data.txt", std::string(2000, 'd'), 0100644, 0}});
    // Around the launcher under test, so that the aarch64 suite runs its own.
    std::vector<std::string> words = {kGeneratorBinary, "--launcher", kLodrinBinary,
                                      "--attach", scratch / (maker + ".zip"), "--command",
                                      "tool %argv%", "--output", scratch / (maker + ".bin")};
    words.insert(words.end(), signing.begin(), signing.end());
    ProcessResult made = run_process(words);
    EXPECT_EQ(made.status, 0) << made.err;
    return read_file(scratch / (maker + ".bin"));
  }

  static size_t seal_start(const std::string& bytes) { return bytes.size() - seal_length(bytes); }

  // The attacker's attachment and trailer, to be put behind other bytes.
  std::string attacker_attachment_and_trailer() const {
    const size_t launcher_size = read_file(kLodrinBinary).size();
    return attacker.substr(launcher_size, seal_start(attacker) - launcher_size);
  }

  // A seal over the attacker's bytes, carrying signature lines from
  // elsewhere, its digests recomputed.
  std::string attacker_sealed_with(const std::string& signature_text) const {
    TempDir here;
    write_file(here / "a", attacker);
    int fd = open((here / "a").c_str(), O_RDONLY | O_CLOEXEC);
    const int64_t start = static_cast<int64_t>(seal_start(attacker));
    SealLookup lookup = find_seal(fd, static_cast<int64_t>(attacker.size()), start);
    close(fd);
    EXPECT_EQ(lookup.state, SealState::kFound);
    lookup.seal.signature_text = signature_text;
    return attacker.substr(0, static_cast<size_t>(start)) + encode_seal(lookup.seal);
  }

  static std::string footer(size_t length) {
    char text[32];
    std::snprintf(text, sizeof text, "lodrin seal end %08zu\n", length);
    return text;
  }

  // The vendor's seal lines from its signature on.
  std::string vendor_signature_lines() const {
    const std::string seal = vendor.substr(seal_start(vendor));
    size_t start = 0;
    for (int line = 0; line < 4; ++line) start = seal.find('\n', start) + 1;
    return seal.substr(start, seal.size() - 25 - start);
  }

  // Lays the file and its detached signature down under one name.
  void lay_down(const std::string& bytes, const std::string& detached) {
    write_file(file, bytes, 0755);
    write_file(file + ".minisig", detached);
  }

  Outcome minisign_check() {
    ProcessResult r = run_process({"/usr/bin/minisign", "-Vm", file, "-p", scratch / "maker.pub"});
    return {r.status, r.out + r.err};
  }
  Outcome verify_check() {
    ProcessResult r = run_process({kGeneratorBinary, "--verify", file, "--key", scratch / "maker.pub"});
    return {r.status, r.out + r.err};
  }
  Outcome self_check() {
    ProcessResult r = run_process({file, "--sfx-check"});
    return {r.status, r.out + r.err};
  }
  Outcome run() {
    TempDir caller;
    ProcessOptions options;
    options.cwd = caller.path();
    ProcessResult r = run_process({file}, options);
    return {r.status, r.out + r.err};
  }

  TempDir scratch;
  std::string file = scratch / "fw.bin";
  std::string vendor;
  std::string vendor_signature;
  std::string attacker;
};

TEST_F(SignatureAttack, WhatTheAdminChecksIsWhatRuns) {
  const size_t vendor_seal = seal_start(vendor);
  const std::string vendor_seal_text = vendor.substr(vendor_seal);
  const std::string behind = attacker_attachment_and_trailer();

  // Another package behind the vendor's, and a footer that reaches back to
  // the vendor's seal.
  std::string appended = vendor + behind;
  appended += footer(appended.size() + 25 - vendor_seal);
  // The same, with the fake attachment and trailer inside the seal's
  // untrusted comment.
  std::string in_comment = vendor.substr(0, vendor_seal);
  {
    std::string seal = vendor_seal_text.substr(0, vendor_seal_text.size() - 25);
    size_t comment = seal.find("untrusted comment: ") + 19;
    seal.replace(comment, seal.find('\n', comment) - comment, behind);
    in_comment += seal + footer(seal.size() + 25);
  }
  // Only the footer's digits: the length the old recipe cut off.
  const std::string bare_length =
      vendor + behind + footer(vendor.size() + behind.size() + 9 - vendor_seal).substr(16);
  std::string garbage_signature = vendor;
  {
    size_t line = vendor_seal + vendor_seal_text.find("\nRU") + 1;
    for (size_t i = line; i < line + 20; ++i) garbage_signature[i] = '!';
  }
  make("other-key", {"--sign", scratch / "attacker.key"}, "attacker");
  const std::string other_key = read_file(scratch / "other-key.bin");
  const std::string other_key_signature = read_file(scratch / "other-key.bin.minisig");

  auto flipped = [&](size_t at) {
    std::string bytes = vendor;
    bytes[at] ^= 0x01;
    return bytes;
  };
  const size_t launcher_size = read_file(kLodrinBinary).size();
  const size_t stored_data = vendor.find("#!/bin/sh", launcher_size);

  const struct {
    const char* name;
    std::string bytes;
    std::string detached;
    RunExpected run;
    CheckExpected check;
  } rows[] = {
      {"as signed", vendor, vendor_signature, RunExpected::kVendorRuns, CheckExpected::kClean},
      {"appended package", appended, vendor_signature, RunExpected::kRefused,
       CheckExpected::kProblem},
      {"fake trailer in the untrusted comment", in_comment, vendor_signature,
       RunExpected::kRefused, CheckExpected::kProblem},
      {"bare length", bare_length, vendor_signature, RunExpected::kAttackerRuns,
       CheckExpected::kProblem},
      {"copied signature", attacker_sealed_with(vendor_signature_lines()), vendor_signature,
       RunExpected::kAttackerRuns, CheckExpected::kClean},
      {"garbage signature", garbage_signature, vendor_signature, RunExpected::kRefused,
       CheckExpected::kProblem},
      {"signature from another key", other_key, other_key_signature, RunExpected::kAttackerRuns,
       CheckExpected::kClean},
      {"seal pasted from another package", attacker.substr(0, seal_start(attacker)) +
       vendor_seal_text, vendor_signature, RunExpected::kRefused, CheckExpected::kProblem},
      {"byte flipped in the launcher image", flipped(4096), vendor_signature,
       RunExpected::kNotRunnable, CheckExpected::kNotRunnable},
      {"byte flipped in the attachment", flipped(stored_data + 12), vendor_signature,
       RunExpected::kRefused, CheckExpected::kProblem},
      {"byte flipped in the trailer", flipped(vendor_seal - 300 + 100), vendor_signature,
       RunExpected::kRefused, CheckExpected::kProblem},
      {"byte flipped in the seal", flipped(vendor_seal + 40), vendor_signature,
       RunExpected::kRefused, CheckExpected::kProblem},
      {"cut by one byte", vendor.substr(0, vendor.size() - 1), vendor_signature,
       RunExpected::kRefused, CheckExpected::kProblem},
      {"cut by half", vendor.substr(0, vendor.size() / 2), vendor_signature,
       RunExpected::kNotRunnable, CheckExpected::kNotRunnable},
      {"bytes after a valid seal", vendor + "more", vendor_signature, RunExpected::kVendorRuns,
       CheckExpected::kProblem},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    lay_down(row.bytes, row.detached);
    const bool as_signed = row.bytes == vendor;
    Outcome minisign = minisign_check();
    Outcome verified = verify_check();
    EXPECT_EQ(minisign.status == 0, as_signed) << minisign.out;
    EXPECT_EQ(verified.status == 0, as_signed) << verified.out;
    if (row.check != CheckExpected::kNotRunnable) {
      Outcome checked = self_check();
      EXPECT_EQ(checked.status, row.check == CheckExpected::kClean ? 0 : 252) << checked.out;
      // A signature the package holds is never vouched for by it.
      if (checked.status == 0) {
        EXPECT_NE(checked.out.find("its signature was NOT checked"), std::string::npos)
            << checked.out;
      }
    }
    if (row.run == RunExpected::kNotRunnable) continue;
    Outcome ran = run();
    switch (row.run) {
      case RunExpected::kVendorRuns:
        EXPECT_EQ(ran.status, 0);
        EXPECT_EQ(ran.out, "vendor\n");
        break;
      case RunExpected::kAttackerRuns:
        EXPECT_EQ(ran.status, 0);
        EXPECT_EQ(ran.out, "attacker\n");
        break;
      case RunExpected::kRefused:
        EXPECT_EQ(ran.status, 252);
        EXPECT_EQ(ran.out.find("attacker"), std::string::npos) << ran.out;
        EXPECT_EQ(ran.out.find("vendor\n"), std::string::npos) << ran.out;
        break;
      case RunExpected::kNotRunnable:
        break;
    }
  }
}

}  // namespace
