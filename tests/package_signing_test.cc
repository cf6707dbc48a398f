// Sealing and signing packages with minisign's keys, and checking them with
// the generator's --verify and with Debian's minisign itself.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <gtest/gtest.h>

#include "package/package_seal.h"
#include "tests/test_support.h"
#include "tests/zip_fixtures.h"

namespace {

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Line n of a text, counted from 0, without its line end.
std::string line_of(const std::string& text, int n) {
  size_t start = 0;
  for (int line = 0; line < n; ++line) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// "lodrin seal end " and a seal's length in 8 digits.
std::string seal_footer(size_t length) {
  char footer[32];
  std::snprintf(footer, sizeof footer, "lodrin seal end %08zu\n", length);
  return footer;
}

// The four .minisig lines a sealed package's seal holds, or nothing.
std::string seal_signature_lines(const std::string& bytes) {
  const std::string seal = bytes.substr(bytes.size() - seal_length(bytes));
  size_t start = 0;
  for (int line = 0; line < 4; ++line) start = seal.find('\n', start) + 1;
  return seal.substr(start, seal.size() - package_seal::kFooterSize - start);
}

// A package's bytes with other signature lines in its seal, the footer's
// length made to fit: how anyone can paste a signature into a seal.
std::string with_signature_lines(const std::string& bytes, const std::string& lines) {
  const size_t seal_start = bytes.size() - seal_length(bytes);
  std::string seal = bytes.substr(seal_start);
  size_t start = 0;
  for (int line = 0; line < 4; ++line) start = seal.find('\n', start) + 1;
  std::string body = seal.substr(0, start) + lines;
  return bytes.substr(0, seal_start) + body + seal_footer(body.size() + package_seal::kFooterSize);
}

// The value of a file's extended attribute, or "(none)".
std::string attribute_of(const std::string& path, const char* name) {
  char value[256];
  ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
  return size < 0 ? "(none)" : std::string(value, static_cast<size_t>(size));
}

// The public key's ID, as minisign prints it in the key file's comment.
std::string key_id_of(const std::string& public_key_file) {
  std::string text = read_file(public_key_file);
  std::string comment = first_line(text);
  return comment.substr(comment.rfind(' ') + 1);
}

// The second line of a minisign key file: the key as minisign -P takes it.
std::string key_line_of(const std::string& key_file) {
  std::string text = read_file(key_file);
  size_t start = text.find('\n') + 1;
  return text.substr(start, text.find('\n', start) - start);
}

class Signing : public ::testing::Test {
 protected:
  Signing() {
    mkdir(payload.c_str(), 0755);
    write_file(payload + "/tool", "#!/bin/sh\necho \"tool: $*\"\n", 0755);
  }

  // A key pair made by minisign without a password.
  void make_key(const std::string& name) {
    run_shell("minisign -G -W -p '" + scratch / name + ".pub' -s '" + scratch / name +
              ".key' > /dev/null");
  }

  ProcessResult generate(std::vector<std::string> words, const ProcessOptions& options = {}) {
    words.insert(words.begin(), kGeneratorBinary);
    return run_process(words, options);
  }

  ProcessResult make_signed(const std::string& key_name, const std::string& output) {
    return generate({"--attach", payload, "--command", "tool %argv%", "--output", output,
                     "--sign", scratch / (key_name + ".key")});
  }

  ProcessResult verify(const std::vector<std::string>& key_words = {}) {
    std::vector<std::string> words = {"--verify", package};
    words.insert(words.end(), key_words.begin(), key_words.end());
    return generate(words);
  }

  // The seal cut off into a file of its own, and its signature into a
  // .minisig beside it; returns minisign's verdict over those bytes.
  ProcessResult minisign_verify(const std::string& public_key_words) {
    const std::string bytes = read_file(package);
    const size_t seal = seal_length(bytes);
    write_file(scratch / "unsealed", bytes.substr(0, bytes.size() - seal));
    std::string seal_text = bytes.substr(bytes.size() - seal);
    size_t start = 0;
    for (int line = 0; line < 4; ++line) start = seal_text.find('\n', start) + 1;
    size_t end = start;
    for (int line = 0; line < 4; ++line) end = seal_text.find('\n', end) + 1;
    write_file(scratch / "unsealed.minisig", seal_text.substr(start, end - start));
    return run_process({"/bin/sh", "-c", "minisign -V " + public_key_words + " -x '" +
                                        scratch / "unsealed.minisig" + "' -m '" +
                                        scratch / "unsealed" + "'"});
  }

  // minisign's verdict on the package as an admin checks it: the file and
  // FILE.minisig beside it, nothing cut off.
  ProcessResult minisign_verify_whole(const std::string& key_name) {
    return run_process({"/usr/bin/minisign", "-Vm", package, "-p", scratch / (key_name + ".pub")});
  }

  std::string signature_file() const { return package + ".minisig"; }

  TempDir scratch;
  std::string payload = scratch / "payload";
  std::string package = scratch / "pkg.bin";
};

TEST_F(Signing, MinisignKeysSignAndMinisignChecksTheBytesBeforeTheSeal) {
  make_key("maker");
  ProcessResult made = make_signed("maker", package);
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "");
  const std::string id = key_id_of(scratch / "maker.pub");

  for (const auto& key_words :
       {std::vector<std::string>{"--key", scratch / "maker.pub"},
        std::vector<std::string>{"--key-text", key_line_of(scratch / "maker.pub")}}) {
    ProcessResult checked = verify(key_words);
    EXPECT_EQ(checked.status, 0) << checked.out;
    EXPECT_EQ(checked.err, "");
    const std::string time = checked.out.substr(checked.out.find("timestamp:") + 10, 10);
    EXPECT_EQ(first_line(checked.out),
              "seal: signed by key ID " + id +
                  ": good signature over every byte before the seal; trusted comment: "
                  "timestamp:" + time + "\\x09file:pkg.bin\\x09hashed");
  }
  ProcessResult unkeyed = verify();
  EXPECT_EQ(unkeyed.status, 0);
  EXPECT_EQ(unkeyed.out.substr(0, unkeyed.out.find("\nchecked ") + 1),
            "seal: signed by key ID " + id +
                ", but the signature was not checked (give --key or --key-text)\n"
                "detached signature " + package + ".minisig: signed by key ID " + id +
                ", but the signature was not checked (give --key or --key-text)\n");

  ProcessResult by_file = minisign_verify("-p '" + scratch / "maker.pub" + "'");
  EXPECT_EQ(by_file.status, 0) << by_file.out << by_file.err;
  EXPECT_EQ(first_line(by_file.out), "Signature and comment signature verified");
  ProcessResult by_text = minisign_verify("-P '" + key_line_of(scratch / "maker.pub") + "'");
  EXPECT_EQ(by_text.status, 0) << by_text.err;

  // The launcher runs it as any package.
  ProcessResult ran = run_process({package, "a"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "tool: a\n");
}

TEST_F(Signing, VerifyNamesWhatFailed) {
  make_key("maker");
  make_key("other");
  ASSERT_EQ(make_signed("maker", package).status, 0);
  const std::string maker = key_id_of(scratch / "maker.pub");
  const std::string other = key_id_of(scratch / "other.pub");
  const std::string good = read_file(package);
  const size_t seal = seal_length(good);
  ASSERT_EQ(generate({"--attach", payload, "--command", "tool %argv%", "--output",
                      scratch / "digests.bin"}).status, 0);
  std::string changed_comment = good;
  changed_comment.replace(changed_comment.find("file:pkg.bin"), 12, "file:pkg.BIN");
  std::string changed_signature = good;
  // A base64 digit in the middle of the signature line, still base64.
  size_t signature_line = changed_signature.find("\n", good.find("untrusted comment: ", good.size() - seal)) + 1;
  char& digit = changed_signature[signature_line + 60];
  digit = digit == 'A' ? 'B' : 'A';

  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> key;  // empty: verify without a key
    int status;
    std::string line;  // one line of the output
  } cases[] = {
      {"no seal, no key", good.substr(0, good.size() - seal), {}, 0,
       "warning: no seal: nothing shows that the package's bytes are those it was made with"},
      {"no seal", good.substr(0, good.size() - seal), {"--key", scratch / "maker.pub"}, 1,
       "problem: the package has no seal, so no signature by key ID " + maker},
      {"digests only", read_file(scratch / "digests.bin"), {"--key", scratch / "maker.pub"}, 1,
       "problem: the seal holds no signature; one by key ID " + maker + " was asked for"},
      {"another key", good, {"--key", scratch / "other.pub"}, 1,
       "problem: signed by key ID " + maker + ", not by the key given, key ID " + other},
      {"trusted comment changed", changed_comment, {"--key", scratch / "maker.pub"}, 1,
       "problem: bad signature: the trusted comment's signature does not match; the trusted "
       "comment was changed"},
      {"signature changed", changed_signature, {"--key", scratch / "maker.pub"}, 1,
       "problem: bad signature: the signature by key ID " + maker +
           " does not match the bytes before the seal"},
      {"bytes after the seal", good + "more", {"--key", scratch / "maker.pub"}, 1,
       "problem: seal: 4 bytes follow it"},
      {"bytes after the seal, no key", good + "more", {}, 1, "problem: seal: 4 bytes follow it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(package, c.bytes, 0755);
    ProcessResult result = verify(c.key);
    EXPECT_EQ(result.status, c.status) << result.out;
    EXPECT_NE(("\n" + result.out).find("\n" + c.line + "\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
  }
  // Bytes after the seal are still stepped over by the launcher.
  write_file(package, good + "more", 0755);
  EXPECT_EQ(run_process({package}).status, 0);
}

TEST_F(Signing, SealInPlaceReplacesTheSealAndKeepsTheFile) {
  make_key("first");
  make_key("second");
  ASSERT_EQ(generate({"--attach", payload, "--command", "tool %argv%", "--output", package})
                .status, 0);
  const std::string digests_only = read_file(package);
  const std::string unsealed = digests_only.substr(0, digests_only.size() - seal_length(digests_only));
  ASSERT_EQ(chmod(package.c_str(), 0750), 0);
  const std::string link = scratch / "link.bin";
  ASSERT_EQ(symlink(package.c_str(), link.c_str()), 0);

  // Signed, then signed again with another key: each time a new file
  // through the link, with the old mode, the same bytes up to the seal.
  struct stat before, after;
  for (const char* key : {"first", "second"}) {
    SCOPED_TRACE(key);
    ASSERT_EQ(stat(package.c_str(), &before), 0);
    ProcessResult sealed = generate({"--seal", link, "--sign", scratch / (std::string(key) + ".key")});
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    EXPECT_EQ(sealed.out + sealed.err, "");
    ASSERT_EQ(stat(package.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0750u);
    const std::string bytes = read_file(package);
    EXPECT_EQ(bytes.substr(0, unsealed.size()), unsealed);
    EXPECT_EQ(bytes.size(), unsealed.size() + seal_length(bytes));
    EXPECT_EQ(verify({"--key", scratch / (std::string(key) + ".pub")}).status, 0);
    EXPECT_EQ(minisign_verify("-p '" + scratch / (std::string(key) + ".pub") + "'").status, 0);
    EXPECT_EQ(minisign_verify_whole(key).status, 0);
  }
  struct stat link_info;
  ASSERT_EQ(lstat(link.c_str(), &link_info), 0);
  EXPECT_TRUE(S_ISLNK(link_info.st_mode));
  // The detached signature lies beside the file that was signed.
  EXPECT_FALSE(path_exists(link + ".minisig"));
  EXPECT_EQ(minisign_verify_whole("second").status, 0);

  // Sealed without a key, a signed package would lose its signature
  // unnoticed: only --unsign drops it, the detached one with it.
  const std::string second = read_file(package);
  ProcessResult kept = generate({"--seal", package});
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(kept.err, "vevo_daver_adu: " + package +
                          " is signed, and sealing it without --sign drops the signature; give "
                          "--unsign to drop it, or --sign to sign it anew\n");
  EXPECT_EQ(read_file(package), second);
  EXPECT_TRUE(path_exists(signature_file()));
  ProcessResult unsigned_seal = generate({"--seal", package, "--unsign"});
  ASSERT_EQ(unsigned_seal.status, 0) << unsigned_seal.err;
  EXPECT_EQ(unsigned_seal.out + unsigned_seal.err, "");
  EXPECT_EQ(read_file(package), digests_only);
  EXPECT_FALSE(path_exists(signature_file()));
  // An unsealed package gets digests alone.
  write_file(package, unsealed, 0755);
  ASSERT_EQ(generate({"--seal", package}).status, 0);
  EXPECT_EQ(read_file(package), digests_only);

  // Bytes behind the trailer that are no seal are not thrown away.
  write_file(package, unsealed + "not a seal", 0755);
  ProcessResult refused = generate({"--seal", package});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "vevo_daver_adu: " + package +
                             " changed after it was sealed (bytes after the trailer); check "
                             "where it came from, or make it again\n");
  EXPECT_EQ(read_file(package), unsealed + "not a seal");
  EXPECT_EQ(list_dir(scratch.path()),
            (std::vector<std::string>{"first.key", "first.pub", "link.bin", "payload", "pkg.bin",
                                      "second.key", "second.pub", "unsealed", "unsealed.minisig"}));
}

// --sign writes PACKAGE.minisig, a detached signature over every byte of
// the package as it is, seal included: minisign checks it with no other
// step, and it has the key and trusted comment of the seal's signature.
TEST_F(Signing, SignWritesADetachedSignatureMinisignChecksAsItIs) {
  make_key("maker");
  make_key("other");
  ProcessOptions fixed_time;
  fixed_time.set_env["SOURCE_DATE_EPOCH"] = "1700000000";
  ProcessResult made = generate({"--attach", payload, "--command", "tool %argv%", "--output",
                                 package, "--sign", scratch / "maker.key"}, fixed_time);
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(list_dir(scratch.path()),
            (std::vector<std::string>{"maker.key", "maker.pub", "other.key", "other.pub",
                                      "payload", "pkg.bin", "pkg.bin.minisig"}));
  EXPECT_EQ(file_mode(signature_file()), 0644);
  // The seal's signature and the detached one: one kind ("ED"), one key,
  // one trusted comment; the signatures differ, over other bytes.
  const std::string detached = read_file(signature_file());
  const std::string embedded = seal_signature_lines(read_file(package));
  EXPECT_EQ(line_of(detached, 0), line_of(embedded, 0));
  EXPECT_EQ(line_of(detached, 1).substr(0, 12), line_of(embedded, 1).substr(0, 12));
  EXPECT_EQ(line_of(detached, 1).substr(0, 2), "RU");  // "ED", in base64 ("Ed" is "RW")
  EXPECT_NE(line_of(detached, 1), line_of(embedded, 1));
  EXPECT_EQ(line_of(detached, 2), "trusted comment: timestamp:1700000000\tfile:pkg.bin\thashed");
  EXPECT_EQ(line_of(embedded, 2), line_of(detached, 2));

  ProcessResult checked = minisign_verify_whole("maker");
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(checked.out, "Signature and comment signature verified\n"
                         "Trusted comment: timestamp:1700000000\tfile:pkg.bin\thashed\n");
  EXPECT_NE(minisign_verify_whole("other").status, 0);
  // Any byte added, the seal's included, and minisign refuses the file.
  const std::string good = read_file(package);
  for (const std::string& bytes : {good + "\n", good.substr(0, good.size() - 1) + "x"}) {
    write_file(package, bytes, 0755);
    EXPECT_NE(minisign_verify_whole("maker").status, 0);
  }
}

// --verify --key checks the detached signature when there is one, over
// every byte of the file, and names what failed in a line of its own; the
// seal's signature must hold as well.
TEST_F(Signing, VerifyChecksTheDetachedSignature) {
  make_key("maker");
  make_key("other");
  const std::string maker = key_id_of(scratch / "maker.pub");
  const std::string other = key_id_of(scratch / "other.pub");
  ASSERT_EQ(make_signed("other", scratch / "by_other.bin").status, 0);
  ASSERT_EQ(make_signed("maker", scratch / "another.bin").status, 0);
  ASSERT_EQ(generate({"--attach", payload, "--command", "tool %argv%", "--output",
                      scratch / "digests.bin"}).status, 0);
  ASSERT_EQ(make_signed("maker", package).status, 0);
  const std::string good = read_file(package);
  const std::string good_signature = read_file(signature_file());
  std::string changed_comment = good_signature;
  changed_comment.replace(changed_comment.find("file:pkg.bin"), 12, "file:pkg.BIN");
  const std::string named = "detached signature " + signature_file() + ": ";
  const std::string good_note = named + "signed by key ID " + maker +
                                ": good signature over every byte of the file; trusted comment: "
                                "timestamp:";
  const struct {
    const char* name;
    std::string bytes;
    std::string signature;  // the .minisig's text; empty: none is there
    std::vector<std::string> key;
    int status;
    std::vector<std::string> lines;  // lines the output holds, or starts of them
  } cases[] = {
      {"good", good, good_signature, {"--key", scratch / "maker.pub"}, 0, {good_note}},
      {"not checked without a key", good, good_signature, {}, 0,
       {named + "signed by key ID " + maker +
        ", but the signature was not checked (give --key or --key-text)"}},
      {"bytes after the seal", good + "more", good_signature, {"--key", scratch / "maker.pub"}, 1,
       {"problem: seal: 4 bytes follow it",
        "problem: " + named + "bad signature: the signature by key ID " + maker +
            " does not match the bytes of the file"}},
      {"another package's", good, read_file(scratch / "another.bin.minisig"),
       {"--key", scratch / "maker.pub"}, 1,
       {"problem: " + named + "bad signature: the signature by key ID " + maker +
        " does not match the bytes of the file"}},
      {"another key's", good, read_file(scratch / "by_other.bin.minisig"),
       {"--key", scratch / "maker.pub"}, 1,
       {"problem: " + named + "signed by key ID " + other + ", not by the key given, key ID " +
        maker}},
      {"trusted comment changed", good, changed_comment, {"--key", scratch / "maker.pub"}, 1,
       {"problem: " + named + "bad signature: the trusted comment's signature does not match; "
                              "the trusted comment was changed"}},
      {"damaged", good, "untrusted comment: x\nnot base64\n", {}, 1,
       {"problem: " + named + "damaged: the signature does not have four lines"}},
      // The maker signed the file with minisign, but its seal holds no
      // signature: the seal's check still fails.
      {"seal unsigned", read_file(scratch / "digests.bin"), "by minisign",
       {"--key", scratch / "maker.pub"}, 1,
       {"problem: the seal holds no signature; one by key ID " + maker + " was asked for",
        good_note}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(package, c.bytes, 0755);
    unlink(signature_file().c_str());
    if (c.signature == "by minisign") {
      run_shell("/usr/bin/minisign -S -s '" + scratch / "maker.key" + "' -m '" + package +
                "' -t 'timestamp:1\tfile:pkg.bin\thashed' > /dev/null");
    } else if (!c.signature.empty()) {
      write_file(signature_file(), c.signature);
    }
    ProcessResult result = verify(c.key);
    EXPECT_EQ(result.status, c.status) << result.out;
    for (const std::string& line : c.lines) {
      EXPECT_NE(("\n" + result.out).find("\n" + line), std::string::npos) << line << "\n"
                                                                          << result.out;
    }
    EXPECT_EQ(result.err, "");
  }
  // A .minisig that cannot be read is a problem too.
  write_file(package, good, 0755);
  unlink(signature_file().c_str());
  ASSERT_EQ(mkdir(signature_file().c_str(), 0755), 0);
  ProcessResult unreadable = verify({"--key", scratch / "maker.pub"});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_NE(unreadable.out.find("\nproblem: cannot read the detached signature " +
                                signature_file() + ": Is a directory\n"),
            std::string::npos) << unreadable.out;
}

// A package written unsigned leaves no signature beside it that would
// vouch for what it replaced.
TEST_F(Signing, AnUnsignedPackageLeavesNoDetachedSignatureBeside) {
  make_key("maker");
  ASSERT_EQ(make_signed("maker", package).status, 0);
  ASSERT_TRUE(path_exists(signature_file()));
  ProcessResult remade =
      generate({"--attach", payload, "--command", "tool %argv%", "--output", package});
  ASSERT_EQ(remade.status, 0) << remade.err;
  EXPECT_FALSE(path_exists(signature_file()));
  // A stale one beside a package that is sealed anew without a key goes too.
  write_file(signature_file(), "stale");
  ASSERT_EQ(generate({"--seal", package}).status, 0);
  EXPECT_FALSE(path_exists(signature_file()));
  EXPECT_EQ(list_dir(scratch.path()),
            (std::vector<std::string>{"maker.key", "maker.pub", "payload", "pkg.bin"}));
}

// --seal seals again only a package that is as it was sealed: a new seal,
// and above all a new signature, must not vouch for bytes changed since.
// Each refusal names what changed and leaves every file as it was.
TEST_F(Signing, ResealingRefusesAPackageChangedSinceItWasSealed) {
  make_key("maker");
  write_zip_fixture(scratch / "evil.zip", {{"tool", "#!/bin/sh\necho evil\n", 0100755, 0}});
  ASSERT_EQ(generate({"--attach", payload, "--command", "tool evil %argv%", "--output",
                      scratch / "evil.bin"}).status, 0);
  ASSERT_EQ(make_signed("maker", package).status, 0);
  const std::string good = read_file(package);
  const std::string good_signature = read_file(signature_file());
  // The generator's own launcher, whichever launcher the suite runs.
  const size_t launcher_size = read_file(kHostLodrinBinary).size();
  const size_t seal_start = good.size() - seal_length(good);
  // From the seal back: layout version 8, version marker 32, attachment
  // length 4, command 256.
  const size_t command_field = seal_start - 300;
  const size_t length_field = seal_start - 44;
  ASSERT_EQ(good.substr(command_field, 4), "tool");
  auto flipped = [&good](std::vector<size_t> positions) {
    std::string bytes = good;
    for (size_t at : positions) bytes[at] ^= 0x01;
    return bytes;
  };
  // The attachment one byte shorter, so the launcher image one longer.
  std::string shifted = good;
  shifted[length_field + 3] = static_cast<char>(shifted[length_field + 3] - 1);
  ASSERT_NE(shifted[length_field + 3], static_cast<char>(0xff));
  // Another package behind the signed one, its footer reaching back to the
  // start of the signed seal; or ending in a bare length.
  const std::string evil_zip = read_file(scratch / "evil.zip");
  const std::string appended_body =
      good + evil_zip + encode_trailer("tool", static_cast<uint32_t>(evil_zip.size()), nullptr);
  const std::string appended =
      appended_body +
      seal_footer(appended_body.size() + package_seal::kFooterSize - seal_start);
  const std::string bare_length = appended_body + "00004521\n";
  // The maker's signature lines pasted into another package's seal.
  const std::string copied =
      with_signature_lines(read_file(scratch / "evil.bin"), seal_signature_lines(good));
  const std::string garbage = with_signature_lines(
      good, "untrusted comment: x\nnot base64\ntrusted comment: y\nAAAA\n");

  const struct {
    const char* name;
    std::string bytes;
    std::string change;
  } cases[] = {
      {"launcher image", flipped({4096}), "launcher image"},
      {"attachment", flipped({launcher_size + 40}), "attachment"},
      {"command", flipped({command_field + 1}), "trailer"},
      {"launcher image and command", flipped({4096, command_field + 1}),
       "launcher image and trailer"},
      {"regions moved", shifted, "launcher image and attachment"},
      {"seal damaged", flipped({seal_start + 40}), "seal"},
      {"cut by one byte", good.substr(0, good.size() - 1), "seal"},
      {"appended package", appended, "seal"},
      {"bare length", bare_length, "bytes after the trailer"},
      {"bytes after the seal", good + "more", "bytes after the seal"},
      {"copied signature", copied, "signature"},
      {"garbage signature", garbage, "seal"},
  };
  const std::vector<std::string> files = list_dir(scratch.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(package, c.bytes, 0755);
    ProcessResult result = generate({"--seal", package, "--sign", scratch / "maker.key"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "vevo_daver_adu: " + package + " changed after it was sealed (" +
                              c.change + "); check where it came from, or make it again\n");
    EXPECT_EQ(read_file(package), c.bytes);
    EXPECT_EQ(read_file(signature_file()), good_signature);
    EXPECT_EQ(list_dir(scratch.path()), files);
  }
}

// A setuid or setgid package keeps its bits, its owner and its extended
// attributes when it is sealed anew; signing such a package is worth a
// warning.
TEST_F(Signing, ResealingKeepsOwnerModeAndAttributes) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the package another owner";
  make_key("maker");
  ASSERT_EQ(generate({"--attach", payload, "--command", "tool %argv%", "--output", package})
                .status, 0);
  ASSERT_EQ(chown(package.c_str(), 4321, 8765), 0);
  ASSERT_EQ(chmod(package.c_str(), 06750), 0);
  ASSERT_EQ(setxattr(package.c_str(), "user.origin", "vendor", 6, 0), 0)
      << "no user extended attributes on " << scratch.path() << ": " << std::strerror(errno);

  const struct {
    const char* name;
    int mode;
    std::vector<std::string> words;
    std::string err;
  } cases[] = {
      {"signed", 06750, {"--sign", scratch / "maker.key"},
       "vevo_daver_adu: warning: " + package +
           " keeps its setuid and setgid bits: the new signature vouches for a program that "
           "runs with its owner's and its group's rights, whoever starts it\n"},
      {"setgid, signed again", 02750, {"--sign", scratch / "maker.key"},
       "vevo_daver_adu: warning: " + package +
           " keeps its setgid bit: the new signature vouches for a program that runs with its "
           "group's rights, whoever starts it\n"},
      {"unsigned", 04750, {"--unsign"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(chmod(package.c_str(), static_cast<mode_t>(c.mode)), 0);
    struct stat before, after;
    ASSERT_EQ(stat(package.c_str(), &before), 0);
    std::vector<std::string> words = {"--seal", package};
    words.insert(words.end(), c.words.begin(), c.words.end());
    ProcessResult sealed = generate(words);
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    EXPECT_EQ(sealed.err, c.err);
    ASSERT_EQ(stat(package.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, static_cast<unsigned>(c.mode));
    EXPECT_EQ(after.st_uid, 4321u);
    EXPECT_EQ(after.st_gid, 8765u);
    EXPECT_EQ(attribute_of(package, "user.origin"), "vendor");
  }
  EXPECT_EQ(verify().status, 0);
}

// A file capability is an extended attribute that a change of owner clears.
TEST_F(Signing, ResealingKeepsFileCapabilities) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the package a capability";
  if (access("/usr/sbin/setcap", X_OK) != 0) GTEST_SKIP() << "setcap is not installed";
  make_key("maker");
  ASSERT_EQ(generate({"--attach", payload, "--command", "tool %argv%", "--output", package})
                .status, 0);
  ASSERT_EQ(chown(package.c_str(), 4321, 8765), 0);
  run_shell("/usr/sbin/setcap cap_net_raw+ep '" + package + "'");
  const std::string capability = attribute_of(package, "security.capability");
  ASSERT_NE(capability, "(none)");
  ProcessResult sealed = generate({"--seal", package, "--sign", scratch / "maker.key"});
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  EXPECT_EQ(attribute_of(package, "security.capability"), capability);
  EXPECT_EQ(file_mode(package), 0755);
  EXPECT_EQ(minisign_verify_whole("maker").status, 0);
}

TEST_F(Signing, AFailedSealLeavesThePackageAsItWas) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as nobody";
  ASSERT_EQ(generate({"--attach", payload, "--command", "tool %argv%", "--output", package})
                .status, 0);
  const std::string bytes = read_file(package);
  // nobody may read the package but not write beside it.
  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  ProcessOptions as_nobody;
  as_nobody.as_nobody = true;
  ProcessResult result = generate({"--seal", package}, as_nobody);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.rfind("vevo_daver_adu: cannot create a file beside " + package + ": ", 0),
            0u) << result.err;
  EXPECT_EQ(read_file(package), bytes);
  EXPECT_EQ(list_dir(scratch.path()), (std::vector<std::string>{"payload", "pkg.bin"}));
}

TEST_F(Signing, TrustedCommentAndReproducibleBytes) {
  make_key("maker");
  ProcessOptions fixed_time;
  fixed_time.set_env["SOURCE_DATE_EPOCH"] = "1700000000";
  for (const char* name : {"one.bin", "two.bin"}) {
    ProcessResult made = generate({"--attach", payload, "--command", "tool %argv%", "--output",
                                   scratch / "out" + name, "--sign", scratch / "maker.key"},
                                  fixed_time);
    ASSERT_EQ(made.status, 0) << made.err;
  }
  // The name of the file is part of the comment; made under one name, the
  // same bytes.
  std::string one = read_file(scratch / "outone.bin");
  EXPECT_NE(one.find("trusted comment: timestamp:1700000000\tfile:outone.bin\thashed\n"),
            std::string::npos);
  ProcessResult again = generate({"--attach", payload, "--command", "tool %argv%", "--output",
                                  scratch / "outone.bin", "--sign", scratch / "maker.key"},
                                 fixed_time);
  ASSERT_EQ(again.status, 0);
  EXPECT_EQ(read_file(scratch / "outone.bin"), one);

  ProcessResult given = generate({"--attach", payload, "--command", "tool %argv%", "--output",
                                  package, "--sign", scratch / "maker.key", "--trusted-comment",
                                  "release 4.2 of the firmware tool"});
  ASSERT_EQ(given.status, 0) << given.err;
  EXPECT_NE(read_file(package).find("\ntrusted comment: release 4.2 of the firmware tool\n"),
            std::string::npos);
  EXPECT_EQ(minisign_verify("-p '" + scratch / "maker.pub" + "'").status, 0);

  const struct {
    std::string comment;
    std::string message;
  } refused[] = {
      {"two\nlines", "the trusted comment must be one line of text"},
      {"x OVRA_VERSION_PATT: y",
       "the trusted comment holds the marker text OVRA_VERSION_PATT:, which an older "
       "launcher's scan could take for the trailer"},
      {"OVRA_EXTRA_TOOL_PATT:",
       "the trusted comment holds the marker text OVRA_EXTRA_TOOL_PATT:, which an older "
       "launcher's scan could take for the trailer"},
      {std::string(4097, 'c'), "the trusted comment is longer than 4096 bytes"},
  };
  for (const auto& c : refused) {
    ProcessResult result = generate({"--attach", payload, "--command", "tool", "--output",
                                     scratch / "refused.bin", "--sign", scratch / "maker.key",
                                     "--trusted-comment", c.comment});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "vevo_daver_adu: " + c.message + "\n");
    EXPECT_FALSE(path_exists(scratch / "refused.bin"));
  }
  // The time is read as a package's entry times are: digits alone, and an
  // empty value is no value.
  for (const std::string value : {"yesterday", "+1700000000", " 1700000000"}) {
    SCOPED_TRACE(value);
    fixed_time.set_env["SOURCE_DATE_EPOCH"] = value;
    ProcessResult bad_time =
        generate({"--seal", package, "--sign", scratch / "maker.key"}, fixed_time);
    EXPECT_EQ(bad_time.status, 1);
    EXPECT_EQ(bad_time.err, "vevo_daver_adu: SOURCE_DATE_EPOCH is not a whole number of seconds "
                            "since 1970: '" + value + "'\n");
  }
  fixed_time.set_env["SOURCE_DATE_EPOCH"] = "";
  const long long before = std::time(nullptr);
  ProcessResult now = generate({"--seal", package, "--sign", scratch / "maker.key"}, fixed_time);
  EXPECT_EQ(now.status, 0) << now.err;
  const std::string stamp = "trusted comment: timestamp:";
  const std::string resealed = read_file(package);
  size_t at = resealed.find(stamp);
  ASSERT_NE(at, std::string::npos);
  EXPECT_GE(std::stoll(resealed.substr(at + stamp.size())), before);
}

TEST_F(Signing, KeysThatCannotBeUsed) {
  make_key("maker");
  std::string damaged_key = read_file(scratch / "maker.key");
  // A base64 digit inside the secret key's seed.
  size_t seed_digit = damaged_key.find('\n') + 1 + 90;
  damaged_key[seed_digit] = damaged_key[seed_digit] == 'A' ? 'B' : 'A';
  write_file(scratch / "damaged.key", damaged_key);
  write_file(scratch / "text.key", "untrusted comment: x\nnot base64\n");
  write_file(scratch / "large.key", "untrusted comment: x\n" + std::string(9000, 'A') + "\n");
  // Shaped as a protected key whose scrypt limits would hold the signer
  // for minutes at 2 GiB.
  run_shell("python3 -c \"import base64, struct; b = b'EdScB2' + bytes(32) + "
            "struct.pack('<QQ', 2**40, 2**31) + bytes(8 + 64 + 32); "
            "open('" + scratch / "greedy.key" + "', 'w').write('untrusted comment: x\\n' + "
            "base64.b64encode(b).decode() + '\\n')\"");
  const struct {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"--sign", scratch / "missing.key"},
       "cannot read the secret key " + scratch / "missing.key" + ": No such file or directory"},
      {{"--sign", scratch / "text.key"}, scratch / "text.key" + " is not a minisign secret key"},
      {{"--sign", scratch / "maker.pub"}, scratch / "maker.pub" + " is not a minisign secret key"},
      {{"--sign", scratch / "damaged.key"},
       "the secret key " + scratch / "damaged.key" +
           " is damaged: its two halves do not belong together"},
      {{"--sign", "/dev/zero"},
       "the secret key /dev/zero is larger than a key file can be (more than 8192 bytes)"},
      {{"--sign", scratch / "large.key"}, "the secret key " + scratch / "large.key" +
                                              " is larger than a key file can be (more than "
                                              "8192 bytes)"},
      {{"--sign", scratch / "greedy.key", "--password-fd", "0"},
       "the secret key " + scratch / "greedy.key" +
           " asks for scrypt limits beyond minisign's own (opslimit 1099511627776, memlimit "
           "2147483648; at most 33554432 and 1073741824)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = {"--attach", payload, "--command", "tool", "--output", package};
    words.insert(words.end(), c.words.begin(), c.words.end());
    ProcessResult result = generate(words);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "vevo_daver_adu: " + c.message + "\n");
    EXPECT_FALSE(path_exists(package));
  }
  ASSERT_EQ(generate({"--attach", payload, "--command", "tool", "--output", package}).status, 0);
  ProcessResult endless = verify({"--key", "/dev/zero"});
  EXPECT_EQ(endless.status, 1);
  EXPECT_EQ(endless.err, "vevo_daver_adu: the public key /dev/zero is larger than a key file can "
                         "be (more than 8192 bytes)\n");
  for (const auto& key_words :
       {std::vector<std::string>{"--key", scratch / "maker.key"},
        std::vector<std::string>{"--key-text", "RWQ"}}) {
    ProcessResult result = verify(key_words);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("vevo_daver_adu: ", 0), 0u);
    EXPECT_NE(result.err.find("not a minisign public key"), std::string::npos) << result.err;
  }
}

// A key protected by a password costs about 1 GiB and seconds to open: one
// key, made by minisign, serves the whole test.
TEST_F(Signing, PasswordProtectedKeyFromMinisign) {
  run_shell("printf 'right horse\\nright horse\\n' | minisign -G -p '" + scratch / "pw.pub" +
            "' -s '" + scratch / "pw.key" + "' > /dev/null");
  write_file(scratch / "right", "right horse\n");
  write_file(scratch / "wrong", "wrong horse\n");
  auto sign_with = [&](const std::string& password_file) {
    return run_process({"/bin/sh", "-c", std::string(kGeneratorBinary) + " --attach '" + payload +
                                        "' --command tool --output '" + package + "' --sign '" +
                                        scratch / "pw.key" + "' --password-fd 3 3<'" +
                                        password_file + "'"});
  };
  ProcessResult wrong = sign_with(scratch / "wrong");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "vevo_daver_adu: wrong password for the secret key " + scratch / "pw.key" + "\n");
  EXPECT_FALSE(path_exists(package));

  ProcessResult right = sign_with(scratch / "right");
  ASSERT_EQ(right.status, 0) << right.err;
  EXPECT_EQ(verify({"--key", scratch / "pw.pub"}).status, 0);
  EXPECT_EQ(minisign_verify("-p '" + scratch / "pw.pub" + "'").status, 0);

  // On a terminal it is asked for and not echoed (script gives the
  // generator one, and types the password once the prompt is out: typed
  // before it, the terminal would echo it).
  const std::string screen = scratch / "screen";
  ProcessResult typed = run_process(
      {"/bin/sh", "-c",
       "(i=0; while ! grep -q Password '" + screen + "' 2>/dev/null && [ $i -lt 600 ]; do "
       "sleep 0.1; i=$((i + 1)); done; echo 'right horse') | script -qec \"" +
           std::string(kGeneratorBinary) + " --seal '" + package + "' --sign '" +
           scratch / "pw.key" + "'\" /dev/null > '" + screen + "'; status=$?; cat '" + screen +
           "'; exit $status"});
  EXPECT_EQ(typed.status, 0) << typed.err;
  EXPECT_EQ(typed.out, "Password for the secret key " + scratch / "pw.key" + ": \r\n");
  EXPECT_EQ(verify({"--key", scratch / "pw.pub"}).status, 0);

  // Without a terminal and without --password-fd there is no password to
  // ask for; no password is read from anywhere else. The message advises
  // --password-fd, or what a build rule that runs the generator puts into
  // LODRIN_PASSWORD_HINT.
  struct NoTerminalCase {
    const char* hint;  // nullptr: unset
    std::string advice;
  };
  const NoTerminalCase cases[] = {
      {nullptr, "give it on a descriptor with --password-fd N"},
      {"", "give it on a descriptor with --password-fd N"},
      {"give lodrin_add_package(fw) a PASSWORD_FILE", "give lodrin_add_package(fw) a PASSWORD_FILE"},
  };
  for (const NoTerminalCase& c : cases) {
    SCOPED_TRACE(c.hint == nullptr ? "LODRIN_PASSWORD_HINT unset" : c.hint);
    ProcessOptions with_env;
    with_env.set_env["MINISIGN_PASSWORD"] = "right horse";
    if (c.hint == nullptr) {
      with_env.unset_env.push_back("LODRIN_PASSWORD_HINT");
    } else {
      with_env.set_env["LODRIN_PASSWORD_HINT"] = c.hint;
    }
    ProcessResult no_terminal = run_process(
        {"/usr/bin/setsid", "-w", kGeneratorBinary, "--seal", package, "--sign", scratch / "pw.key"},
        with_env);
    EXPECT_EQ(no_terminal.status, 1);
    EXPECT_EQ(no_terminal.err, "vevo_daver_adu: the secret key " + scratch / "pw.key" +
                                   " is protected by a password and there is no terminal to ask "
                                   "for it on; " + c.advice + "\n");
  }
}

TEST_F(Signing, Usage) {
  const std::vector<std::vector<std::string>> wrong = {
      {"--verify", "p", "--key", "k", "--key-text", "t"},
      {"--key", "k", "--inspect", "p"},
      {"--attach", "d", "--command", "c", "--output", "o", "--password-fd", "3"},
      {"--attach", "d", "--command", "c", "--output", "o", "--trusted-comment", "t"},
      {"--attach", "d", "--command", "c", "--output", "o", "--sign", "k", "--password-fd", "x"},
      {"--seal", "p", "--attach", "d"},
      {"--seal", "p", "--verify", "p"},
      {"--verify", "p", "--sign", "k"},
      {"--seal", "p", "--sign", "k", "--unsign"},
      {"--attach", "d", "--command", "c", "--output", "o", "--unsign"},
      {"--verify", "p", "--unsign"},
  };
  for (const auto& words : wrong) {
    ProcessResult result = generate(words);
    EXPECT_EQ(result.status, 2) << words[0] << " " << words[2];
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Try 'vevo_daver_adu --help'"), std::string::npos) << result.err;
  }
}

}  // namespace

namespace {

// One byte flipped in each part of a signed package, and the package cut
// short: --verify with the maker's key fails and names what changed, and
// the package's own --sfx-check fails.
TEST_F(Signing, TamperTable) {
  make_key("maker");
  write_zip_fixture(scratch / "a.zip", {{"bin/tool", "#!/bin/sh\necho \"tool: $*\"\n", 0100755, 0},
                                        {"data.txt", std::string(3000, 'd'), 0100644, 8}});
  ASSERT_EQ(generate({"--attach", scratch / "a.zip", "--command", "bin/tool %argv%",
                      "--extra-tool-command", "bin/tool extra", "--output", package, "--sign",
                      scratch / "maker.key"}).status, 0);
  const std::string good = read_file(package);
  const size_t launcher_size = read_file(kLodrinBinary).size();
  const size_t seal_start = good.size() - seal_length(good);
  const size_t stored_data = good.find("#!/bin/sh", launcher_size);
  const size_t deflated_data = good.find("data.txt", launcher_size) + 8 + 2;  // past its name
  const size_t central_directory = good.find(std::string("PK\x01\x02", 4), launcher_size);
  // From the seal back: layout version 8, version marker 32, extra tool
  // command 256, extra-tool marker 32, attachment length 4, command 256.
  const size_t command_field = seal_start - 588;
  const size_t extra_tool_field = seal_start - 296;
  const size_t version_field = seal_start - 8;
  ASSERT_EQ(good.substr(command_field, 8), "bin/tool");
  ASSERT_EQ(good.substr(extra_tool_field, 8), "bin/tool");
  ASSERT_EQ(good.substr(version_field, 3), "2.0");
  const std::string trailer_problem = "problem: seal: the trailer differs from its digest";
  const std::string attachment_problem = "problem: seal: the attachment differs from its digest";
  // A changed layout version leaves no trailer the launcher reads.
  const std::string no_trailer = "problem: no valid trailer in " + package;
  const struct {
    const char* name;
    size_t at;
    std::string line;  // a line the output holds
  } flips[] = {
      {"launcher image", 4096, "problem: seal: the launcher image differs from its digest"},
      {"stored entry", stored_data + 3, attachment_problem},
      {"deflated entry", deflated_data + 20, attachment_problem},
      {"central directory", central_directory + 12, attachment_problem},
      {"command field", command_field + 2, trailer_problem},
      {"extra tool field", extra_tool_field + 2, trailer_problem},
      {"version field", version_field, no_trailer},
      {"seal", seal_start + 40, "problem: seal: the seal's line for the launcher image is damaged"},
  };
  for (const auto& c : flips) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    bytes[c.at] ^= 0x01;
    write_file(package, bytes, 0755);
    ProcessResult result = verify({"--key", scratch / "maker.pub"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(("\n" + result.out).find("\n" + c.line + "\n"), std::string::npos) << result.out;
    // The package's own check fails too; a changed launcher image may not
    // even run.
    ProcessResult checked = run_process({package, "--sfx-check"});
    if (c.at < launcher_size) {
      EXPECT_NE(checked.status, 0);
    } else {
      EXPECT_EQ(checked.status, 252) << checked.out << checked.err;
    }
  }
  const struct {
    const char* name;
    size_t size;
    std::string line;
  } cuts[] = {
      {"by one byte", good.size() - 1, "problem: seal: the seal is cut short: its footer is missing"},
      {"by half", good.size() / 2, no_trailer},
  };
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.name);
    write_file(package, good.substr(0, c.size), 0755);
    ProcessResult result = verify({"--key", scratch / "maker.pub"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(("\n" + result.out).find("\n" + c.line + "\n"), std::string::npos) << result.out;
    EXPECT_NE(run_process({package, "--sfx-check"}).status, 0);
  }
}

}  // namespace
