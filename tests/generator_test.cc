// The package generator, run as a user runs it, and the directory zipper it
// uses; the packages it makes are read back with the launcher's own reader.
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <csignal>
#include <ctime>
#include <random>

#include <gtest/gtest.h>

#include "package/package_reader.h"
#include "tests/launcher_reading.h"
#include "tests/listed_zip.h"
#include "tests/test_support.h"
#include "tests/zip_fixtures.h"
#include "tools/directory_zipper.h"

namespace {

// Even seconds: ZIP times have a resolution of two.
constexpr time_t kFileTime = 1614834368;  // 2021-03-04
constexpr time_t kDirTime = 1700000000;

void set_mtime(const std::string& path, time_t seconds) {
  struct utimbuf times = {seconds, seconds};
  ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}

std::string local_time_text(time_t seconds) {
  struct tm local;
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string random_bytes(size_t size) {
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

struct ExpectedEntry {
  std::string name;
  std::string content;  // empty for directories
  unsigned mode;        // with the file type
  time_t time;
};

// Names chosen so that byte order differs from a naive walk: "a-b" and
// "a.txt" sort before the directory "a/".
const std::vector<ExpectedEntry>& payload_entries() {
  static const std::vector<ExpectedEntry> entries = {
      {"a-b", "dash\n", 0100644, kFileTime},
      {"a.txt", "alpha\n", 0100600, kFileTime},
      {"a/", "", 040750, kDirTime},
      {"a/x", "", 0100644, kFileTime},
      {"bin/", "", 040755, kDirTime},
      {"bin/big.bin", random_bytes(200000), 0100644, kFileTime},
      {"bin/tool", "#!/bin/sh\necho tool\n", 0100755, kFileTime},
      {"empty/", "", 040700, kDirTime},
  };
  return entries;
}

// Files first, then directories from the deepest, so that making one entry
// does not change the time of another.
void make_payload(const std::string& root) {
  mkdir(root.c_str(), 0755);
  const auto& entries = payload_entries();
  for (const auto& entry : entries) {
    if (entry.name.back() == '/') mkdir((root + "/" + entry.name).c_str(), 0755);
  }
  for (const auto& entry : entries) {
    if (entry.name.back() == '/') continue;
    std::string path = root + "/" + entry.name;
    write_file(path, entry.content, entry.mode & 07777);
    set_mtime(path, entry.time);
  }
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    if (entry->name.back() != '/') continue;
    std::string path = root + "/" + entry->name;
    chmod(path.c_str(), entry->mode & 07777);
    set_mtime(path, entry->time);
  }
}

class Generator : public ::testing::Test {
 protected:
  Generator() { make_payload(payload); }

  ProcessResult generate(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {kGeneratorBinary, "--launcher", kLodrinBinary};
    argv.insert(argv.end(), options.begin(), options.end());
    // Stored times are the maker's local ones here.
    ProcessOptions without_epoch;
    without_epoch.unset_env = {"SOURCE_DATE_EPOCH"};
    return run_process(argv, without_epoch);
  }

  // The package's attachment as the launcher copies it out.
  std::string copied_attachment(const std::string& package) {
    TempDir staging;
    LauncherRead read = read_as_launcher(package, staging.path());
    EXPECT_EQ(read.result, PackageReadResult::kRead);
    EXPECT_FALSE(read.package.has_extra_tool);
    return read_file(read.archive.path);
  }

  TempDir scratch;
  std::string payload = scratch / "payload";
  TempDir output_dir;
  std::string package = output_dir / "pkg.bin";
};

TEST_F(Generator, PackageFromADirectory) {
  ProcessResult result = generate({"--attach", payload, "--command", "bin/tool %argv%",
                                   "--trailing-bytes", "0", "--output", package});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(list_dir(output_dir.path()), std::vector<std::string>{"pkg.bin"});
  EXPECT_EQ(file_mode(package), 0755);
  std::string launcher = read_file(kLodrinBinary);
  EXPECT_EQ(read_file(package).substr(0, launcher.size()), launcher);

  // The launcher's copy is the directory's archive and the trailing byte.
  std::string zip = scratch / "direct.zip";
  ASSERT_TRUE(zip_directory_tree(payload, zip, stderr));
  std::string attachment = copied_attachment(package);
  EXPECT_EQ(attachment, read_file(zip) + "0");
}

TEST_F(Generator, ArchiveKeepsNamesOrderModesAndTimes) {
  std::string zip = scratch / "payload.zip";
  ASSERT_TRUE(zip_directory_tree(payload, zip, stderr));
  std::vector<ListedEntry> entries = listed_zip_entries(zip);
  const auto& expected = payload_entries();
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(entries[i].name, expected[i].name);
    EXPECT_EQ(entries[i].uncompressed_size, expected[i].content.size());
    EXPECT_EQ(recorded_mode(entries[i]), expected[i].mode);
    EXPECT_EQ(recorded_time_text(entries[i]), local_time_text(expected[i].time));
  }

  // Another unzipper gives back the same tree, contents and modes.
  TempDir unpacked;
  run_shell("cd '" + unpacked.path() + "' && unzip -q '" + zip + "'");
  std::vector<std::string> names;
  for (const auto& entry : expected) names.push_back(entry.name);
  std::vector<std::string> unpacked_names = list_tree(unpacked.path());
  std::sort(unpacked_names.begin(), unpacked_names.end());
  EXPECT_EQ(unpacked_names, names);
  for (const auto& entry : expected) {
    std::string path = unpacked / entry.name;
    EXPECT_EQ(file_mode(path), static_cast<int>(entry.mode & 07777)) << entry.name;
    if (entry.name.back() != '/') {
      EXPECT_EQ(read_file(path), entry.content) << entry.name;
      EXPECT_EQ(file_mtime(path), entry.time) << entry.name;
    }
  }
}

TEST_F(Generator, SameInputGivesTheSameBytes) {
  std::string second = output_dir / "second.bin";
  for (const auto& output : {package, second}) {
    ProcessResult result = generate({"-a", payload, "-c", "bin/tool", "-e", "bin/tool %device%",
                                     "-o", output});
    ASSERT_EQ(result.status, 0) << result.err;
  }
  EXPECT_EQ(read_file(package), read_file(second));
}

TEST_F(Generator, ZipAttachmentIsStoredAsItIs) {
  std::string zip = zip_directory(payload, scratch / "given.zip");
  ProcessResult result =
      generate({"--attach", zip, "--command", "bin/tool", "--output", package});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(copied_attachment(package), read_file(zip));
}

TEST_F(Generator, InspectShowsWhatWasPutIn) {
  ProcessResult made = generate({"--attach", payload, "--command", "bin/tool -u %argv%",
                                 "--extra-tool-command", "bin/tool extra %device%",
                                 "--trailing-bytes", "0", "--output", package});
  ASSERT_EQ(made.status, 0) << made.err;
  // The seal and bytes appended later are slack, stepped over by the reader.
  std::string bytes = read_file(package) + "appended";
  write_file(package, bytes, 0755);
  const size_t slack = seal_length(read_file(package).substr(0, bytes.size() - 8)) + 8;
  const size_t launcher_size = read_file(kLodrinBinary).size();
  const size_t attachment_size = bytes.size() - launcher_size - 588 - slack;

  // The package's own view of itself, by the same printing code.
  ProcessResult own = run_process({package, "--sfx-info", "--sfx-list"});
  ASSERT_EQ(own.status, 0) << own.err;
  ProcessResult result = run_process({kGeneratorBinary, "--inspect", package});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, own.out);
  const std::string expected_start =
      "Package:            [" + package + "]\n"
      "Layout version:     [2.0]\n"
      "Command template:   [bin/tool -u %argv%]\n"
      "Extra tool command: [bin/tool extra %device%]\n"
      "Attachment:         " + std::to_string(attachment_size) + " bytes at offset " +
      std::to_string(launcher_size) + "\n";
  EXPECT_EQ(result.out.substr(0, expected_start.size()), expected_start);
  EXPECT_NE(result.out.find("                    followed by 8 bytes that it does not cover\n"),
            std::string::npos)
      << result.out;
  for (const auto& entry : payload_entries()) {
    EXPECT_NE(result.out.find("  " + entry.name + "\n"), std::string::npos) << entry.name;
  }
}

TEST_F(Generator, InspectWithoutExtraTool) {
  ASSERT_EQ(generate({"-a", payload, "-c", "bin/tool", "-o", package}).status, 0);
  ProcessResult result = run_process({kGeneratorBinary, "-i", package});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("\nCommand template:   [bin/tool]\n"
                            "Extra tool command: none\n"),
            std::string::npos)
      << result.out;
}

TEST_F(Generator, InspectRefusesWhatTheLauncherRefuses) {
  ProcessResult result = run_process({kGeneratorBinary, "--inspect", kLodrinBinary});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("-E- Failed to find version pattern"), std::string::npos)
      << result.err;
}

// Nothing is written when the package cannot be made as asked.
TEST_F(Generator, RefusalsWriteNothing) {
  std::string not_a_zip = scratch / "plain.txt";
  write_file(not_a_zip, "not an archive");
  std::string with_link = scratch / "with_link";
  mkdir(with_link.c_str(), 0755);
  ASSERT_EQ(symlink("/etc/passwd", (with_link + "/link").c_str()), 0);
  write_file(with_link + "/x", "#!/bin/sh\n", 0755);
  const std::string long_text(257, 'c');
  struct Refusal {
    const char* name;
    std::vector<std::string> options;
    std::string message;
  };
  const std::vector<Refusal> cases = {
      {"257-byte template", {"-a", payload, "-c", long_text}, "longer than 256 bytes"},
      {"257-byte extra command", {"-a", payload, "-c", "x", "-e", long_text},
       "longer than 256 bytes"},
      {"attachment neither ZIP nor directory", {"-a", not_a_zip, "-c", "x"}, "not a ZIP archive"},
      {"link leading outside", {"-a", with_link, "-c", "x"}, "leads outside"},
      {"missing attachment", {"-a", scratch / "absent", "-c", "x"}, "cannot find the attachment"},
  };
  for (const auto& refusal : cases) {
    SCOPED_TRACE(refusal.name);
    std::vector<std::string> options = refusal.options;
    options.insert(options.end(), {"-o", package});
    ProcessResult result = generate(options);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(refusal.message), std::string::npos) << result.err;
    EXPECT_EQ(list_dir(output_dir.path()), std::vector<std::string>{});
  }
}

TEST_F(Generator, TextsOfExactly256BytesFit) {
  const std::string full = "bin/tool " + std::string(247, 'c');
  ProcessResult result = generate({"-a", payload, "-c", full, "-e", full, "-o", package});
  ASSERT_EQ(result.status, 0) << result.err;
  TempDir staging;
  LauncherRead read = read_as_launcher(package, staging.path());
  EXPECT_EQ(read.result, PackageReadResult::kRead);
  EXPECT_EQ(read.package.command_template, full);
  EXPECT_TRUE(read.package.has_extra_tool);
  EXPECT_EQ(read.package.extra_tool_command, full);
}

TEST_F(Generator, CommandLineUsage) {
  ProcessResult help = run_process({kGeneratorBinary, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: vevo_daver_adu ", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");
  // What a maker needs to write a command, and what a package's status means.
  for (const char* text : {"\n  %argv%  ", "\n  %current-dir%  ", "\n  %ca-bundle.crt%  ",
                           "\n  %device%  ", "\n252 when the launcher itself fails",
                           "; 255 when the extraction directory cannot be entered",
                           "A package exits with its command's status"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  ProcessResult version = run_process({kGeneratorBinary, "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("vevo_daver_adu ") + LODRIN_SUITE_VERSION + " (lodrin " +
                             LODRIN_SUITE_VERSION + ")\n");
  EXPECT_EQ(version.err, "");

  const std::vector<std::vector<std::string>> wrong = {
      {"-a", payload, "-o", package},
      {"-c", "x", "-o", package},
      {"-a", payload, "-c", "x"},
      {"--bogus"},
      {"-a", payload, "-c", "x", "-o", package, "extra word"},
      {"--command"},
  };
  for (const auto& options : wrong) {
    ProcessResult result = generate(options);
    EXPECT_EQ(result.status, 2) << options[0];
    EXPECT_NE(result.err.find("Try 'vevo_daver_adu --help'"), std::string::npos) << result.err;
    EXPECT_EQ(list_dir(output_dir.path()), std::vector<std::string>{});
  }
}

// Without --launcher, so that only the option that makes a package stands
// against --inspect; the same package inspects fine on its own.
TEST_F(Generator, InspectRefusesOptionsThatMakeAPackage) {
  ASSERT_EQ(generate({"-a", payload, "-c", "bin/tool", "-o", package}).status, 0);
  std::string before = read_file(package);
  EXPECT_EQ(run_process({kGeneratorBinary, "--inspect", package}).status, 0);
  ProcessResult refused = run_process({kGeneratorBinary, "--inspect", package, "-c", "x"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("Try 'vevo_daver_adu --help'"), std::string::npos) << refused.err;
  EXPECT_EQ(read_file(package), before);
}

// Inputs that once made the generator write a broken package, run away,
// overrun a buffer or leave files behind.

TEST_F(Generator, OutputInsideTheAttachedDirectoryIsRefused) {
  const std::vector<std::string> before = list_tree(payload);
  for (const auto& output : {payload + "/pkg.bin", payload + "/bin/../a/pkg.bin"}) {
    SCOPED_TRACE(output);
    ProcessOptions bounded;  // a generator zipping its own output would grow without end
    bounded.file_size_limit = 16 << 20;
    ProcessResult result = run_process(
        {kGeneratorBinary, "--launcher", kLodrinBinary, "-a", payload, "-c", "x", "-o", output},
        bounded);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("lies inside the attached directory"), std::string::npos)
        << result.err;
    EXPECT_EQ(list_tree(payload), before);
  }
}

// Without an extra-tool section the launcher probes the attachment's last
// 28 bytes for the extra-tool marker; an archive comment can put it there.
TEST_F(Generator, AttachmentEndingInTheExtraToolMarkerIsRefused) {
  std::string zip = scratch / "comment.zip";
  std::string comment = std::string("OVRA_EXTRA_TOOL_PATT:") + '\0' + "sh -c";
  comment += std::string(28 - comment.size(), ' ');
  write_zip_fixture(zip, {{"x", "#!/bin/sh\n", 0100755}}, comment);

  ProcessResult refused = generate({"-a", zip, "-c", "x", "-o", package});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("ends with the extra-tool marker"), std::string::npos)
      << refused.err;
  EXPECT_EQ(list_dir(output_dir.path()), std::vector<std::string>{});

  // With a section of its own the package reads one way only.
  ProcessResult with_section = generate({"-a", zip, "-c", "x", "-e", "x", "-o", package});
  EXPECT_EQ(with_section.status, 0) << with_section.err;
}

TEST_F(Generator, NamesTheLauncherWouldNotWriteAreRefused) {
  struct NameCase {
    const char* why;
    std::string directory;  // made below the attached directory first, may be empty
    std::string file;
  };
  const std::vector<NameCase> cases = {
      {"backslashes make a .. component", "", "notes\\..\\v2.txt"},
      {"path of 256 bytes", "d", "d/" + std::string(254, 'n')},
      {"directory entry of 256 bytes", std::string(255, 'e'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir attached;
    if (!c.directory.empty()) {
      ASSERT_EQ(mkdir((attached / c.directory).c_str(), 0755), 0);
    }
    if (!c.file.empty()) write_file(attached / c.file, "x");
    write_file(attached / "x", "#!/bin/sh\n", 0755);
    ProcessResult result = generate({"-a", attached.path(), "-c", "x", "-o", package});
    EXPECT_EQ(result.status, 1);
    std::string named = c.file.empty() ? c.directory : c.file;
    EXPECT_NE(result.err.find(named), std::string::npos) << result.err;
    EXPECT_EQ(list_dir(output_dir.path()), std::vector<std::string>{});
  }

  // 255 bytes still fit.
  TempDir attached;
  ASSERT_EQ(mkdir((attached / "d").c_str(), 0755), 0);
  write_file(attached / ("d/" + std::string(253, 'n')), "x");
  write_file(attached / "x", "#!/bin/sh\n", 0755);
  EXPECT_EQ(generate({"-a", attached.path(), "-c", "x", "-o", package}).status, 0);
}

// The listing shows the name as the launcher reads it, and the verdict its
// whole length.
TEST_F(Generator, InspectShowsALongNameAndItsLength) {
  const std::string long_name = std::string(4096, 'n') + "/end.txt";
  std::string zip = scratch / "long.zip";
  write_zip_fixture(zip, {{long_name, "x"}, {"x", "#!/bin/sh\n", 0100755}});
  PackageContents contents;
  contents.archive_path = zip;
  make_package(contents, package);
  ProcessResult result = run_process({kGeneratorBinary, "--inspect", package});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("  " + long_name.substr(0, 256) +
                            "  (fails the run: name of 4104 bytes (256 or more), too long for "
                            "the launcher to write)\n"),
            std::string::npos)
      << result.out;

  // Given to --attach, the archive is refused, the name shown whole; stored
  // when the maker means it, with a warning.
  ProcessResult refused = generate({"-a", zip, "-c", "x", "-o", output_dir / "attached.bin"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("vevo_daver_adu: entry " + long_name + ": name of 4104 bytes"),
            std::string::npos);
  ProcessResult attached = generate(
      {"-a", zip, "-c", "x", "--allow-dropped-entries", "-o", output_dir / "attached.bin"});
  EXPECT_EQ(attached.status, 0) << attached.err;
  EXPECT_NE(attached.err.find("warning: entry " + long_name + ": name of 4104 bytes"),
            std::string::npos);
}

// The kernel ends the process with SIGXFSZ at the file size limit: a kill
// at a known point, while a scratch file or the package is being written.
TEST_F(Generator, AKilledRunLeavesNothingBehind) {
  std::string zip = scratch / "payload.zip";
  ASSERT_TRUE(zip_directory_tree(payload, zip, stderr));
  const long zip_size = static_cast<long>(read_file(zip).size());
  for (long limit : {64L << 10, zip_size + 1}) {
    SCOPED_TRACE(limit);
    ProcessResult result = run_process({"/usr/bin/prlimit", "--fsize=" + std::to_string(limit),
                                        kGeneratorBinary, "--launcher", kLodrinBinary, "-a",
                                        payload, "-c", "bin/tool", "-o", package});
    EXPECT_EQ(result.status, 128 + SIGXFSZ) << result.err;
    EXPECT_EQ(list_dir(output_dir.path()), std::vector<std::string>{});
  }

  ASSERT_EQ(generate({"-a", payload, "-c", "bin/tool", "-o", package}).status, 0);
  TempDir temp_root;
  ProcessOptions in_temp_root;
  in_temp_root.set_env["TMPDIR"] = temp_root.path();
  run_process({"/usr/bin/prlimit", "--fsize=65536", kGeneratorBinary, "--inspect", package},
              in_temp_root);
  EXPECT_EQ(list_tree(temp_root.path()), std::vector<std::string>{});
}

}  // namespace
