// vevo_daver_adu --verify: a package read as the launcher reads it, every
// entry decompressed in memory, one line per problem and a summary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "tests/test_support.h"
#include "tests/zip_fixtures.h"
#include "tools/package_writer.h"

namespace {

const char kTool[] = "#!/bin/sh\n";

std::string random_bytes(size_t size) {
  std::mt19937 generator(11);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

uint32_t little_endian(const std::string& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

class Verify : public ::testing::Test {
 protected:
  // A package around the given entries, made without the generator's checks.
  void make_package_of(const std::vector<ZipFixtureEntry>& entries) {
    write_zip_fixture(zip, entries);
    PackageContents contents;
    contents.archive_path = zip;
    contents.command_template = "bin/tool %argv%";
    make_package(contents, package);
  }

  // The launcher, the archive's bytes and a trailer, written by hand: no
  // check of the generator's stands in the way.
  void write_package_around(const std::string& archive, const std::string& command) {
    write_file(package,
               read_file(kLodrinBinary) + archive +
                   encode_trailer(command, static_cast<uint32_t>(archive.size()), nullptr),
               0755);
  }

  ProcessResult verify() { return run_process({kGeneratorBinary, "--verify", package}); }

  // Flips one byte in the middle of the named entry's stored data.
  void corrupt_entry_data(const std::string& name) {
    std::string bytes = read_file(package);
    size_t local = bytes.find(std::string("PK\x03\x04", 4));
    while (local != std::string::npos && bytes.compare(local + 30, name.size(), name) != 0) {
      local = bytes.find(std::string("PK\x03\x04", 4), local + 4);
    }
    ASSERT_NE(local, std::string::npos) << name;
    size_t data =
        local + 30 + little_endian(bytes, local + 26, 2) + little_endian(bytes, local + 28, 2);
    bytes[data + little_endian(bytes, local + 18, 4) / 2] ^= 0x10;
    write_file(package, bytes, 0755);
  }

  TempDir scratch;
  std::string zip = scratch / "a.zip";
  std::string package = scratch / "pkg.bin";
};

TEST_F(Verify, AGoodPackagePassesAndNothingIsWritten) {
  make_package_of({{"bin/tool", "#!/bin/sh\n", 0100755},
                   {"data/", "", 040755, 0},
                   {"data/big.bin", random_bytes(100000)},
                   {"stored.txt", "stored\n", 0100644, 0}});
  TempDir temp_root, cwd;
  ProcessOptions options;
  options.cwd = cwd.path();
  options.set_env["TMPDIR"] = temp_root.path();
  ProcessResult result = run_process({kGeneratorBinary, "--verify", package}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "checked 4 entries, 100017 bytes and the seal for " + architecture_under_test() + ": 0 problems, 0 warnings\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(list_dir(temp_root.path()), std::vector<std::string>{});
  EXPECT_EQ(list_dir(cwd.path()), std::vector<std::string>{});

  // The sample package made by the build passes too.
  std::string sample =
      std::string(kHostLodrinBinary).substr(0, std::string(kHostLodrinBinary).rfind('/'));
  ProcessResult sample_result =
      run_process({kGeneratorBinary, "--verify", sample + "/examples/fw_update.bin"});
  EXPECT_EQ(sample_result.status, 0) << sample_result.out;
}

TEST_F(Verify, OneCorruptedByteFails) {
  struct Corruption {
    const char* entry;
    std::string expected_line;  // the start of it
  };
  const std::vector<Corruption> cases = {
      {"stored.txt", "problem: entry stored.txt: CRC-32 of the data is "},
      {"big.bin", "problem: entry big.bin: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    make_package_of({{"big.bin", random_bytes(20000)},
                     {"bin/tool", kTool, 0100755},
                     {"stored.txt", std::string(64, 's'), 0100644, 0}});
    corrupt_entry_data(c.entry);
    ProcessResult result = verify();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out.rfind(c.expected_line, 0), 0u) << result.out;
    // The seal's digest of the attachment no longer holds either.
    EXPECT_NE(result.out.find("\nproblem: seal: the attachment differs from its digest\n"
                              "checked 3 entries, "),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(": 2 problems, 0 warnings\n"), std::string::npos) << result.out;
  }
}

// Entries the launcher does not write, cannot unpack, or writes otherwise than
// meant; a ZIP with them given to --attach is refused, or stored with a
// warning each when the maker means it.
TEST_F(Verify, EntriesTheLauncherWillNotReproduceAreFlagged) {
  struct FlaggedEntry {
    ZipFixtureEntry entry;
    int status;
    std::string line;
  };
  const std::string long_name = "d/" + std::string(298, 'n');
  const std::vector<FlaggedEntry> cases = {
      {{"notes\\..\\v2.txt", "x"},
       1,
       "problem: entry notes\\..\\v2.txt: absolute name or one with a \"..\" component (\"/\" "
       "and \"\\\" both separate), which the launcher passes over"},
      {{"/etc/motd", "x"},
       1,
       "problem: entry /etc/motd: absolute name or one with a \"..\" component (\"/\" and "
       "\"\\\" both separate), which the launcher passes over"},
      {{long_name, "x"},
       1,
       // The name as the launcher reads it; the verdict gives its whole length.
       "problem: entry " + long_name.substr(0, 256) +
           ": name of 300 bytes (256 or more), too long for the launcher to write"},
      {{"packed.bz2", "BZh91AY&SY", 0100644, 12},
       1,
       "problem: entry packed.bz2: compression method 12, which the launcher cannot unpack "
       "(only stored, deflated and Zstandard)"},
      {{"lib/a.so", "a.so.1", 0120777},
       0,
       "warning: entry lib/a.so: a symbolic link, which the launcher writes as a plain file "
       "holding the link's target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.name.substr(0, 20));
    make_package_of({{"bin/tool", kTool, 0100755}, c.entry});
    ProcessResult result = verify();
    EXPECT_EQ(result.status, c.status);
    ASSERT_NE(result.out.find('\n'), std::string::npos);
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')), c.line);

    std::vector<std::string> make = {kGeneratorBinary, "--launcher", kLodrinBinary, "--attach",
                                     zip, "--command", "bin/tool %argv%", "--output",
                                     scratch / "attached.bin"};
    ProcessResult attached = run_process(make);
    // Making, the generator names the entry whole, as it is stored.
    std::string finding =
        "entry " + c.entry.name + c.line.substr(c.line.find(": ", c.line.find("entry ")));
    EXPECT_EQ(attached.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(attached.err, "vevo_daver_adu: warning: " + finding + "\n");
      continue;
    }
    EXPECT_EQ(attached.err, "vevo_daver_adu: " + finding + "\nvevo_daver_adu: the launcher would "
                            "not write 1 entry of " + zip + "; no package written "
                            "(--allow-dropped-entries writes it anyway)\n");
    make.push_back("--allow-dropped-entries");
    attached = run_process(make);
    EXPECT_EQ(attached.status, 0) << attached.err;
    EXPECT_EQ(attached.err, "vevo_daver_adu: warning: " + finding + "\n");
  }
}

TEST_F(Verify, AttachmentsTheLauncherCannotUnpackFail) {
  make_package_of({{"ok.txt", "fine\n"}});
  std::string good = read_file(package);
  const size_t length_at = good.size() - seal_length(good) - 44;

  // A length beyond the command field wraps to a start near the end of the
  // file, where fewer bytes remain than it counts.
  std::string wrapped = good;
  wrapped[length_at] = '\x7f';
  write_file(package, wrapped, 0755);
  ProcessResult result = verify();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out.rfind("problem: the package ends inside its attachment", 0), 0u)
      << result.out;

  PackageContents not_a_zip;
  write_file(scratch / "plain.txt", "not an archive\n");
  not_a_zip.archive_path = scratch / "plain.txt";
  make_package(not_a_zip, package);
  result = verify();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "problem: the attachment does not open as a ZIP archive\nchecked 0 "
                        "entries, 0 bytes and the seal for " + architecture_under_test() +
                            ": 1 problem, 0 warnings\n");

  result = run_process({kGeneratorBinary, "--verify", kLodrinBinary});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("-E- Failed to find version pattern"), std::string::npos);
}

// The launcher probes the attachment's last bytes for the extra-tool marker;
// written there by hand (the generator refuses to), it is flagged.
TEST_F(Verify, AttachmentEndingInTheExtraToolMarkerFails) {
  std::string comment = std::string("OVRA_EXTRA_TOOL_PATT:") + '\0' + "rm -rf";
  write_zip_fixture(zip, {{"tool", "#!/bin/sh\n", 0100755}}, comment);
  write_package_around(read_file(zip), "tool %argv%");
  ProcessResult result = verify();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out.rfind("problem: the attachment's last bytes hold the extra-tool marker", 0),
            0u)
      << result.out;

  // The same archive behind a real extra-tool section reads one way only.
  PackageContents with_section;
  with_section.archive_path = zip;
  with_section.command_template = "tool";
  with_section.has_extra_tool = true;
  with_section.extra_tool_command = "tool extra";
  make_package(with_section, package);
  EXPECT_EQ(verify().status, 0);
}

// What the launcher refuses, --verify fails; what it unpacks whole, --verify
// passes: both read the launcher's own verdicts.
TEST_F(Verify, AgreesWithTheLauncherOnArchivesItRefuses) {
  struct Refused {
    const char* label;
    std::vector<ZipFixtureEntry> entries;
    void (*damage)(std::string& archive);
    std::string line;
  };
  const std::string cannot_walk =
      "problem: the launcher cannot walk the central directory to the end its end record "
      "gives, and writes nothing (error -103 with zipfile in unzGoToNextFile)";
  const std::vector<Refused> cases = {
      {"an end record counting 2 of 3 entries",
       {{"a", "1"}, {"b", "2"}, {"c", "3"}},
       [](std::string& archive) {
         size_t end = archive.rfind(std::string("PK\x05\x06", 4));
         archive[end + 8] = 2;
         archive[end + 10] = 2;
       },
       cannot_walk},
      {"padding behind the central directory",
       {{"a", "1"}, {"b", "2"}},
       [](std::string& archive) {
         size_t end = archive.rfind(std::string("PK\x05\x06", 4));
         archive.insert(end, 16, '\0');
         archive[end + 16 + 12] += 16;
       },
       cannot_walk},
      {"a file and a directory of the same name",
       {{"conf", "1"}, {"conf/", ""}},
       nullptr,
       "problem: entry conf/: cannot be written: entry 'conf' stands in its way (a file where "
       "a directory is needed, or the other way round)"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.label);
    write_zip_fixture(zip, c.entries);
    std::string archive = read_file(zip);
    if (c.damage != nullptr) c.damage(archive);
    write_package_around(archive, "true");
    ProcessResult result = verify();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')), c.line);

    ProcessResult run = run_process({package, "--sfx-no-pause"});
    EXPECT_EQ(run.status, 252) << run.out << run.err;
  }
}

// The end record of 65,535 entries holds the count that marks an overflow;
// the launcher counts on it, and so does --verify.
TEST_F(Verify, APackageOf65535EntriesPasses) {
  std::string tree = scratch / "tree";
  run_shell("mkdir '" + tree + "' && cd '" + tree + "' && seq -w 1 65534 | xargs touch && "
            "printf '#!/bin/sh\\nexit 0\\n' > run && chmod 755 run");
  ProcessResult made = run_process({kGeneratorBinary, "--launcher", kLodrinBinary, "--attach",
                                    tree, "--command", "run %argv%", "--output", package});
  ASSERT_EQ(made.status, 0) << made.err;
  ProcessResult result = verify();
  EXPECT_EQ(result.status, 0) << result.out.substr(0, 300);
  EXPECT_EQ(result.out, "checked 65535 entries, 17 bytes and the seal for " + architecture_under_test() + ": 0 problems, 0 warnings\n");
  ProcessResult inspected = run_process({kGeneratorBinary, "--inspect", package});
  EXPECT_EQ(inspected.status, 0) << inspected.err;
  EXPECT_NE(inspected.out.find("Entries:            65535, 17 bytes unpacked\n"),
            std::string::npos);
  EXPECT_EQ(run_process({package}).status, 0);
}

TEST_F(Verify, Usage) {
  make_package_of({{"ok.txt", "fine\n"}});
  const std::vector<std::vector<std::string>> wrong = {
      {"--verify"},
      {"--verify", package, "--command", "x"},
      {"--verify", package, "--inspect", package},
      {"--verify", package, "extra word"},
  };
  for (const auto& words : wrong) {
    std::vector<std::string> argv = {kGeneratorBinary};
    argv.insert(argv.end(), words.begin(), words.end());
    ProcessResult result = run_process(argv);
    EXPECT_EQ(result.status, 2) << words.size();
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Try 'vevo_daver_adu --help'"), std::string::npos) << result.err;
  }
}

}  // namespace
