// The package reader on crafted files and on real packages around the built
// lodrin: positions, messages, result codes and what is left behind.
#include "package/package_reader.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "package/package_layout.h"
#include "tests/launcher_reading.h"
#include "tests/test_support.h"
#include "tools/package_writer.h"

namespace {

using namespace package_layout;

const char kShippedTemplate[] =
    "rudorovadurer -u --log-on-update --ssl-certificate %ca-bundle.crt% %current-dir%  %argv%";

std::string plain_text(const char* reversed) {
  std::string text(reversed);
  return std::string(text.rbegin(), text.rend());
}

std::string padded(const std::string& text, size_t width) {
  std::string field = text;
  field.resize(width, '\0');
  return field;
}

// version_marker followed by an 8-byte layout_version given whole.
std::string version_section(const std::string& layout_field) {
  return padded(plain_text(kVersionMarkerReversed), kMarkerFieldSize) + layout_field;
}

std::string with_path(const std::string& format, const std::string& path) {
  std::string text = format;
  return text.replace(text.find("%s"), 2, path);
}

const char kNotFound[] =
    "-E- Failed to find version pattern, vevo_daver_adu is older than expected : '2.0', make "
    "sure to have the latest KEZ\n";

std::string mismatch(const std::string& found) {
  return "-E- Extractor layout version : '" + found +
         "' differs than expected '2.0', make sure generator and lodrin versions are matched\n";
}

std::string random_bytes(size_t size) {
  std::mt19937 generator(size);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

PackageContents contents(const std::string& command_template, const std::string& slack = "") {
  PackageContents result;
  result.command_template = command_template;
  result.sealed = false;  // the trailer's own layout, at the very end
  result.slack = slack;
  return result;
}

PackageContents contents_with_extra_tool(const std::string& command_template,
                                 const std::string& extra_tool_command) {
  PackageContents result = contents(command_template);
  result.has_extra_tool = true;
  result.extra_tool_command = extra_tool_command;
  return result;
}

// The trailer of a package that must have a valid one.
PackageTrailer read_trailer(const std::string& path) {
  PackageTrailer trailer;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_NE(fd, -1);
  if (fd == -1) return trailer;
  EXPECT_EQ(read_package_trailer(fd, path, trailer, stderr), PackageReadResult::kRead);
  close(fd);
  return trailer;
}

class PackageReader : public ::testing::Test {
 protected:
  PackageReader() { mkdir(staging.c_str(), 0755); }

  // Reads path with marked fields, so that "unchanged" can be seen.
  LauncherRead read(const std::string& path, const std::string& staging_dir) {
    LauncherRead outcome;
    outcome.package.command_template = "untouched template";
    outcome.archive.path = "untouched path";
    read_as_launcher(path, staging_dir, outcome);
    return outcome;
  }
  LauncherRead read(const std::string& path) { return read(path, staging); }

  LauncherRead read_bytes(const std::string& bytes) {
    write_file(package, bytes);
    return read(package);
  }

  // A package around the built lodrin with a random attachment.
  void build(PackageContents contents, const std::string& attachment = random_bytes(3000)) {
    write_file(scratch / "attachment", attachment);
    contents.archive_path = scratch / "attachment";
    make_package(contents, package);
  }

  std::string archive() const { return staging + "/archive.zip"; }

  TempDir scratch;
  std::string staging = scratch / "staging";
  std::string package = scratch / "package";
};

// A launcher without attachment must not look like a package to its own scan.
TEST(MarkerText, NeitherMarkerStandsInPlainOrderInTheLauncher) {
  std::string image = read_file(kLodrinBinary);
  ASSERT_GT(image.size(), 10000u);
  EXPECT_EQ(image.find("OVRA_VERSION_PATT:"), std::string::npos);
  EXPECT_EQ(image.find("OVRA_EXTRA_TOOL_PATT:"), std::string::npos);
}

struct CraftedFile {
  const char* name;
  std::string bytes;
  PackageReadResult result;
  std::string message;  // "%s" stands for the package path
};

// Files that fail before archive.zip is created leave every field alone.
TEST_F(PackageReader, CraftedFilesWithoutAUsableTrailer) {
  const std::string seek_failed = "-E- Failed to seek version Pattern offset, file : '%s'\n";
  const std::string cut_short = "-E- Failed to read current version: '%s'\n";
  const std::string command_before_start = "-E- Failed to seek Exec cmd offset, file : '%s'\n";
  const std::string prefix(300, 'x');
  const PackageReadResult kUnreadable = PackageReadResult::kPackageUnreadable;
  const std::vector<CraftedFile> cases = {
      {"empty", "", kUnreadable, seek_failed},
      {"shorter than 32 bytes", std::string(31, 'x'), kUnreadable, seek_failed},
      {"exactly 32 bytes", std::string(32, 'x'), kUnreadable, kNotFound},
      {"no marker", std::string(5000, 'x'), kUnreadable, kNotFound},
      {"marker at position 0 only", version_section(padded("2.0", 8)), kUnreadable, kNotFound},
      {"layout 1.0", prefix + version_section(padded("1.0", 8)), kUnreadable, mismatch("1.0")},
      {"layout 2.0.1", prefix + version_section(padded("2.0.1", 8)),
       kUnreadable, mismatch("2.0.1")},
      {"layout of 8 characters", prefix + version_section("2.0.0.0."),
       kUnreadable, mismatch("2.0.0.0.")},
      {"empty layout", prefix + version_section(padded("", 8)), kUnreadable, mismatch("")},
      {"cut inside layout_version", prefix + version_section("2.0") + std::string(1, '\0'),
       kUnreadable, cut_short},
      {"cut right behind the marker", prefix + version_section(""), kUnreadable, cut_short},
      {"command field before the file start", "ab" + version_section(padded("2.0", 8)),
       kUnreadable, command_before_start},
      {"marker at position 1, far from the end",
       "a" + version_section(padded("2.0", 8)) + random_bytes(200000),
       kUnreadable, command_before_start},
      {"marker at position 0 only, far from the end",
       version_section(padded("2.0", 8)) + random_bytes(200000), kUnreadable, kNotFound},
  };
  for (const auto& crafted : cases) {
    SCOPED_TRACE(crafted.name);
    LauncherRead outcome = read_bytes(crafted.bytes);
    EXPECT_EQ(outcome.result, crafted.result);
    EXPECT_EQ(outcome.messages, crafted.message.find("%s") == std::string::npos
                               ? crafted.message
                               : with_path(crafted.message, package));
    EXPECT_EQ(outcome.package.command_template, "untouched template");
    EXPECT_EQ(outcome.archive.path, "untouched path");
    EXPECT_FALSE(outcome.archive.written);
    EXPECT_FALSE(path_exists(archive()));
  }
}

TEST_F(PackageReader, MissingPackage) {
  LauncherRead outcome = read(scratch / "absent");
  EXPECT_EQ(outcome.result, PackageReadResult::kPackageUnreadable);
  EXPECT_EQ(outcome.messages, "-E- Failed to Extract file " + (scratch / "absent") +
                             ", No such file or directory\n");
}

// A pipe opens for reading but has no end to seek to.
TEST_F(PackageReader, PackageWithoutAnEnd) {
  std::string fifo = scratch / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int writer = open(fifo.c_str(), O_RDWR);  // lets the reader's open return at once
  ASSERT_GE(writer, 0);
  LauncherRead outcome = read(fifo);
  close(writer);
  EXPECT_EQ(outcome.result, PackageReadResult::kPackageUnreadable);
  EXPECT_EQ(outcome.messages, with_path("-E- Failed to seek file end, file :'%s'\n", fifo));
}

TEST_F(PackageReader, TheLauncherAloneIsScannedDownToTheStart) {
  LauncherRead outcome = read(kLodrinBinary);
  EXPECT_EQ(outcome.result, PackageReadResult::kPackageUnreadable);
  EXPECT_EQ(outcome.messages, kNotFound);
  EXPECT_FALSE(path_exists(archive()));
}

// The smallest well-formed trailer, with the attachment length chosen.
std::string lone_trailer(uint32_t length) { return encode_trailer("run %argv%", length, nullptr); }

TEST_F(PackageReader, LengthBeyondTheCommandFieldWrapsAndCopiesShort) {
  LauncherRead outcome = read_bytes(std::string(10, 'a') + lone_trailer(1000));
  EXPECT_EQ(outcome.result, PackageReadResult::kAttachmentShort);
  EXPECT_EQ(outcome.messages, "");
  EXPECT_EQ(outcome.package.command_template, "run %argv%");
  EXPECT_EQ(outcome.archive.path, archive());
  EXPECT_TRUE(outcome.archive.written);
  EXPECT_TRUE(path_exists(archive()));
  // The start wrapped to just below 4 GiB, far behind the end of the file.
  EXPECT_EQ(read_file(archive()), "");
}

TEST_F(PackageReader, LengthReachingPastTheFileStartCopiesWhatThereIs) {
  // 10 bytes before the command field, a length of 10: the whole prefix.
  LauncherRead outcome = read_bytes("0123456789" + lone_trailer(10));
  EXPECT_EQ(outcome.result, PackageReadResult::kRead);
  EXPECT_EQ(read_file(archive()), "0123456789");
}

TEST_F(PackageReader, EmptyAttachment) {
  LauncherRead outcome = read_bytes("launcher" + lone_trailer(0));
  EXPECT_EQ(outcome.result, PackageReadResult::kRead);
  EXPECT_EQ(outcome.messages, "");
  EXPECT_TRUE(outcome.archive.written);
  EXPECT_TRUE(path_exists(archive()));
  EXPECT_EQ(read_file(archive()), "");
}

TEST_F(PackageReader, OnlyTheFirstFourLayoutBytesCount) {
  std::string trailer = lone_trailer(3);
  trailer.replace(trailer.size() - 4, 4, "junk");
  LauncherRead outcome = read_bytes("abc" + trailer);
  EXPECT_EQ(outcome.result, PackageReadResult::kRead);
  EXPECT_EQ(read_file(archive()), "abc");
}

// The example package at the same layout, with a small archive: the
// launcher image, the archive, one byte "0", the trailer, nothing behind.
TEST_F(PackageReader, ExamplePackageLayout) {
  std::string payload = scratch / "payload";
  mkdir(payload.c_str(), 0755);
  write_file(payload + "/rudorovadurer", "#!/bin/sh\nexit 0\n", 0755);
  write_file(payload + "/ca-bundle.crt", "certificates\n");
  PackageContents example;
  example.archive_path = zip_directory(payload, scratch / "payload.zip");
  example.trailing_bytes = "0";
  example.command_template = kShippedTemplate;
  example.sealed = false;
  make_package(example, package);

  const std::string launcher = read_file(kLodrinBinary);
  const std::string zip = read_file(example.archive_path);
  const std::string bytes = read_file(package);
  const int64_t size = static_cast<int64_t>(bytes.size());
  ASSERT_EQ(bytes.size(), launcher.size() + zip.size() + 1 + 300);
  EXPECT_EQ(bytes.substr(size - 301, 1), "0");

  // slack = windows rejected - 8: a slack of 0 means the scan looked at 9
  // windows, from size - 32 down to the marker at size - 40.
  PackageTrailer trailer = read_trailer(package);
  EXPECT_EQ(trailer.slack, 0u);
  EXPECT_FALSE(trailer.has_extra_tool);
  EXPECT_EQ(trailer.attachment_start, launcher.size());
  EXPECT_EQ(trailer.attachment_length, zip.size() + 1);

  LauncherRead outcome = read(package);
  EXPECT_EQ(outcome.result, PackageReadResult::kRead);
  EXPECT_EQ(outcome.messages, "");
  EXPECT_EQ(outcome.package.command_template, kShippedTemplate);
  EXPECT_EQ(outcome.archive.path, archive());
  EXPECT_TRUE(outcome.archive.written);
  EXPECT_FALSE(outcome.package.has_extra_tool);
  // The copy starts right behind the launcher image and takes the "0" too.
  EXPECT_EQ(read_file(archive()), bytes.substr(launcher.size(), zip.size() + 1));
  EXPECT_EQ(read_file(archive()), zip + "0");
}

TEST_F(PackageReader, AttachmentIsCopiedByteForByteAcrossChunks) {
  // Lengths around the 1,024-byte chunk size.
  for (size_t length : {1u, 1023u, 1024u, 1025u, 2048u, 70001u}) {
    SCOPED_TRACE(length);
    std::string attachment = random_bytes(length);
    build(contents("cmd"), attachment);
    LauncherRead outcome = read(package);
    EXPECT_EQ(outcome.result, PackageReadResult::kRead);
    EXPECT_EQ(read_file(archive()), attachment);
  }
}

TEST_F(PackageReader, ArchiveIsTruncatedFirst) {
  write_file(archive(), std::string(10000, 'z'));
  build(contents("cmd"), "short");
  EXPECT_EQ(read(package).result, PackageReadResult::kRead);
  EXPECT_EQ(read_file(archive()), "short");
}

TEST_F(PackageReader, SlackWithoutMarkerReadsLikeNone) {
  std::string attachment = random_bytes(5000);
  const std::vector<std::string> slacks = {"", "x", std::string(39, '\0'), random_bytes(5000),
                                           "OVRA_VERSION_PATT:" + std::string(30, 'y')};
  for (const auto& slack : slacks) {
    SCOPED_TRACE(slack.size());
    build(contents("cmd %argv%", slack), attachment);
    EXPECT_EQ(read_trailer(package).slack, slack.size());
    LauncherRead outcome = read(package);
    EXPECT_EQ(outcome.result, PackageReadResult::kRead);
    EXPECT_EQ(outcome.package.command_template, "cmd %argv%");
    EXPECT_EQ(read_file(archive()), attachment);
  }
}

TEST_F(PackageReader, MarkerInTheSlackIsTheOneTaken) {
  // A whole second trailer behind the first one.
  build(contents("first", encode_trailer("second", 4, nullptr)),
        "abcdefgh");
  LauncherRead outcome = read(package);
  EXPECT_EQ(outcome.result, PackageReadResult::kRead);
  EXPECT_EQ(outcome.package.command_template, "second");
  EXPECT_EQ(read_file(archive()), read_file(package).substr(read_file(package).size() - 304, 4));

  // The nearest marker decides even when its layout version is refused.
  build(contents("first", version_section(padded("1.0", 8)) + "tail"));
  outcome = read(package);
  EXPECT_EQ(outcome.result, PackageReadResult::kPackageUnreadable);
  EXPECT_EQ(outcome.messages, mismatch("1.0"));
}

// The trailer at every distance from the end around each multiple of
// 16 KiB up to 240 KiB, so that its marker straddles any boundary of a read
// in blocks; an older trailer further back is never taken instead.
TEST_F(PackageReader, TrailerIsFoundAtAnyDistanceFromTheEnd) {
  const std::string trailer = encode_trailer("new", 0, nullptr);
  std::string bytes = random_bytes(256 * 1024 + 1000);
  bytes.replace(1000, trailer.size(), encode_trailer("old", 0, nullptr));
  write_file(package, bytes);
  int fd = open(package.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_NE(fd, -1);
  for (size_t boundary = 0; boundary <= 240 * 1024; boundary += 16 * 1024) {
    for (size_t slack = boundary < 48 ? 0 : boundary - 48; slack <= boundary + 48; ++slack) {
      const size_t at = bytes.size() - slack - trailer.size();
      ASSERT_EQ(pwrite(fd, trailer.data(), trailer.size(), at), ssize_t(trailer.size()));
      PackageTrailer found = read_trailer(package);
      ASSERT_EQ(found.slack, slack);
      ASSERT_EQ(found.command_template, "new") << "slack " << slack;
      // Back to the random bytes for the next distance.
      ASSERT_EQ(pwrite(fd, bytes.data() + at, trailer.size(), at), ssize_t(trailer.size()));
    }
  }
  close(fd);
}

TEST_F(PackageReader, MarkerTooCloseToTheEndIsPassedOver) {
  // A marker 31 bytes before the end is never in a window; the real one is.
  build(contents("cmd", "OVRA_VERSION_PATT:" + std::string(13, '\0')),
        "data");
  LauncherRead outcome = read(package);
  EXPECT_EQ(outcome.result, PackageReadResult::kRead);
  EXPECT_EQ(read_file(archive()), "data");
}

TEST_F(PackageReader, ExtraToolSection) {
  const std::string long_command(256, 'e');
  const std::vector<std::string> commands = {"tool --update %device%", "", long_command};
  for (const auto& command : commands) {
    SCOPED_TRACE(command);
    std::string attachment = random_bytes(4000);
    PackageContents with_byte = contents_with_extra_tool("main %argv%", command);
    with_byte.trailing_bytes = "0";
    build(with_byte, attachment);
    LauncherRead outcome = read(package);
    EXPECT_EQ(outcome.result, PackageReadResult::kRead);
    EXPECT_EQ(outcome.package.command_template, "main %argv%");
    EXPECT_TRUE(outcome.package.has_extra_tool);
    EXPECT_EQ(outcome.package.extra_tool_command, command);
    EXPECT_EQ(read_file(archive()), attachment + "0");
  }
}

TEST_F(PackageReader, ExtraToolFieldsSitAtTheirPositions) {
  build(contents_with_extra_tool("main", "extra"));
  std::string bytes = read_file(package);
  size_t size = bytes.size();
  EXPECT_EQ(bytes.substr(size - 588, 5), std::string("main\0", 5));
  EXPECT_EQ(bytes.substr(size - 332, 4), std::string("\0\0\x0b\xb8", 4));  // 3000
  EXPECT_EQ(bytes.substr(size - 328, 22), std::string("OVRA_EXTRA_TOOL_PATT:\0", 22));
  EXPECT_EQ(bytes.substr(size - 296, 6), std::string("extra\0", 6));
}

TEST_F(PackageReader, CommandFieldWithoutNul) {
  const std::string full(256, 'c');
  build(contents(full), "zip");
  LauncherRead outcome = read(package);
  EXPECT_EQ(outcome.result, PackageReadResult::kRead);
  EXPECT_EQ(outcome.package.command_template, full);
  EXPECT_EQ(read_file(archive()), "zip");
}

struct UnwritableStaging {
  const char* name;
  void (*prepare)(const std::string& staging);
};

TEST_F(PackageReader, ArchiveCannotBeCreated) {
  const std::vector<UnwritableStaging> cases = {
      {"missing staging directory", [](const std::string& dir) { rmdir(dir.c_str()); }},
      {"directory named archive.zip",
       [](const std::string& dir) { mkdir((dir + "/archive.zip").c_str(), 0755); }},
  };
  build(contents_with_extra_tool("main", "extra"));
  for (const auto& staging_case : cases) {
    SCOPED_TRACE(staging_case.name);
    TempDir parent;
    std::string dir = parent / "staging";
    mkdir(dir.c_str(), 0755);
    staging_case.prepare(dir);
    LauncherRead outcome = read(package, dir);
    EXPECT_EQ(outcome.result, PackageReadResult::kArchiveNotWritten);
    EXPECT_EQ(outcome.messages, "-E- Failed to open file " + dir + "/archive.zip\n");
    EXPECT_EQ(outcome.package.command_template, "main");
    EXPECT_EQ(outcome.archive.path, dir + "/archive.zip");
    EXPECT_FALSE(outcome.archive.written);
    // The extra tool command read before the failure stays with the package.
    EXPECT_EQ(outcome.package.extra_tool_command, "extra");
  }
}

struct PlantedArchive {
  const char* name;
  void (*plant)(const std::string& archive, const std::string& victim);
};

// In a shared staging directory anyone may plant archive.zip. Whatever
// stands there is removed and a new file made: a launcher run by root must
// not write through a link or a hard link, nor create a link's target, nor
// block on a FIFO.
TEST_F(PackageReader, PlantedArchiveIsReplacedNotWrittenThrough) {
  const std::vector<PlantedArchive> cases = {
      {"link", [](const std::string& archive, const std::string& victim) {
         ASSERT_EQ(symlink(victim.c_str(), archive.c_str()), 0);
       }},
      {"dangling link", [](const std::string& archive, const std::string& victim) {
         ASSERT_EQ(symlink((victim + "-not-yet").c_str(), archive.c_str()), 0);
       }},
      {"hard link", [](const std::string& archive, const std::string& victim) {
         ASSERT_EQ(link(victim.c_str(), archive.c_str()), 0);
       }},
      {"fifo", [](const std::string& archive, const std::string&) {
         ASSERT_EQ(mkfifo(archive.c_str(), 0666), 0);
       }},
      {"old file", [](const std::string& archive, const std::string&) {
         write_file(archive, std::string(5000, 'o'));
       }},
  };
  const std::string attachment = random_bytes(3000);
  build(contents("main"), attachment);
  std::string victim = scratch / "victim";
  write_file(victim, "precious");
  for (const auto& planted : cases) {
    SCOPED_TRACE(planted.name);
    planted.plant(archive(), victim);
    LauncherRead outcome = read(package);
    EXPECT_EQ(outcome.result, PackageReadResult::kRead);
    EXPECT_EQ(outcome.messages, "");
    EXPECT_TRUE(outcome.archive.written);
    struct stat info;
    ASSERT_EQ(lstat(archive().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_EQ(read_file(archive()), attachment);
    unlink(archive().c_str());
  }
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_FALSE(path_exists(victim + "-not-yet"));
}

// Lowers this process's file-size limit for a while; writes beyond it fail
// with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_limit_);
    saved_handler_ = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {bytes, saved_limit_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_limit_);
    signal(SIGXFSZ, saved_handler_);
  }

 private:
  struct rlimit saved_limit_;
  void (*saved_handler_)(int);
};

TEST_F(PackageReader, FullDiskDuringTheCopy) {
  build(contents("main"), random_bytes(100000));
  LauncherRead outcome;
  {
    FileSizeLimit limit(20000);
    outcome = read(package);
  }
  EXPECT_EQ(outcome.result, PackageReadResult::kArchiveNotWritten);
  EXPECT_EQ(outcome.messages, "-E- Failed to write on file " + archive() + ", might be out of space\n");
  EXPECT_TRUE(outcome.archive.written);
  EXPECT_LE(read_file(archive()).size(), 20000u);
}

// The same faults through the real launcher, with a named staging directory.
class LauncherReadingItsPackage : public PackageReader {
 protected:
  ProcessResult run(const ProcessOptions& options = {}) {
    return run_process({package, "--sfx-extract-dir", staging}, options);
  }
};

TEST_F(LauncherReadingItsPackage, LinkedArchiveIsReplacedAndItsTargetIsUntouched) {
  build(contents("main"));
  std::string victim = scratch / "victim";
  write_file(victim, "precious");
  ASSERT_EQ(symlink(victim.c_str(), archive().c_str()), 0);
  ProcessResult result = run();
  // The attachment is no archive: the run gets as far as opening it.
  EXPECT_EQ(result.status, 252);
  EXPECT_EQ(result.err, "-E- No valid attachment found\n");
  EXPECT_FALSE(path_exists(archive()));
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(file_mode(victim), 0644);
}

TEST_F(LauncherReadingItsPackage, LauncherWithoutAttachmentFails) {
  package = kLodrinBinary;
  ProcessResult result = run();
  EXPECT_EQ(result.status, 252);
  EXPECT_NE(result.err.find(kNotFound), std::string::npos) << result.err;
  EXPECT_FALSE(path_exists(archive()));
}

}  // namespace
