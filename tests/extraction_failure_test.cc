// Packages whose archive cannot be extracted whole: the run fails with 252
// after the extractor's line, runs no command and leaves nothing behind.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

// Python's zipfile: each line of body adds entries with add(name, data),
// deflated; names ending in "/" are directories.
const char kZipPrelude[] = R"(import struct, sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w')
def add(name, data=b''):
    info = zipfile.ZipInfo(name, (2020, 5, 17, 10, 20, 30))
    info.external_attr = (0o40755 if name.endswith('/') else 0o100644) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(info, data)
)";

// Three entries, then both entry counts of the end record set to count.
std::string three_entries_counted_as(int count) {
  return "add('one.txt', b'1')\nadd('two.txt', b'2')\nadd('three.txt', b'3')\nz.close()\n"
         "b = bytearray(open(sys.argv[1], 'rb').read())\n"
         "struct.pack_into('<HH', b, len(b) - 22 + 8, " + std::to_string(count) + ", " +
         std::to_string(count) + ")\n"
         "open(sys.argv[1], 'wb').write(bytes(b))\n";
}

// The data of entry d0/f150 below.
std::string line_150() {
  std::string data;
  for (int i = 0; i < 50; ++i) data += "line 150\n";
  return data;
}

// 300 entries, enough for several workers; entry f150's recorded CRC is
// wrong in both its headers.
std::string many_entries_one_with_a_wrong_crc() {
  return "for i in range(300):\n"
         "    add(f'd{i % 3}/f{i:03d}', (b'line %d\\n' % i) * 50)\n"
         "z.close()\n"
         "b = bytearray(open(sys.argv[1], 'rb').read())\n"
         "at = b.find(b'PK\\x01\\x02')\n"
         "while b[at + 46:at + 46 + 7] != b'd0/f150':\n"
         "    at = b.find(b'PK\\x01\\x02', at + 4)\n"
         "local = struct.unpack_from('<I', b, at + 42)[0]\n"
         "for field in (at + 16, local + 14):\n"
         "    struct.pack_into('<I', b, field, struct.unpack_from('<I', b, field)[0] ^ 1)\n"
         "open(sys.argv[1], 'wb').write(bytes(b))\n";
}

std::string nested_long_name() {
  std::string name;
  for (char c : std::string("abcde")) name += std::string(60, c) + "/";
  return name + "f.txt";
}

struct FailingArchive {
  const char* label;
  std::string body;  // Python after the prelude
  std::string line;  // the extractor's line
};

std::vector<FailingArchive> failing_archives() {
  return {
      {"a file, then a directory of its name", "add('x', b'file')\nadd('x/')\n",
       "couldn't create directory x/\n"},
      {"a directory, then a file of its name", "add('x/')\nadd('x', b'file')\n",
       "error opening x\n"},
      {"a name of five nested 60-byte directories",
       "add('" + nested_long_name() + "', b'deep')\n",
       "error opening " + nested_long_name().substr(0, 256) + "\n"},
      {"an end record counting one of three entries", three_entries_counted_as(1),
       "error -103 with zipfile in unzGoToNextFile\n"},
      {"an end record counting five of three entries", three_entries_counted_as(5),
       "error -103 with zipfile in unzGoToNextFile\n"},
      {"a wrong CRC in the middle of many entries", many_entries_one_with_a_wrong_crc(),
       "error -105 with zipfile in unzCloseCurrentFile\n" +
           crc_mismatch_line("d0/f150", line_150(), crc32_of(line_150()) ^ 1)},
  };
}

class ExtractionFailure : public ::testing::Test {
 protected:
  // A package around the archive the body makes; its command leaves a mark.
  void build(const std::string& body) {
    std::string script = work / "zip.py";
    write_file(script, std::string(kZipPrelude) + body + "\nz.fp and z.close()\n");
    run_shell("python3 '" + script + "' '" + (work / "a.zip") + "'");
    PackageContents contents;
    contents.archive_path = work / "a.zip";
    contents.trailing_bytes = "0";
    contents.command_template = "touch " + mark;
    make_package(contents, package);
  }

  ProcessResult run(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {package};
    argv.insert(argv.end(), options.begin(), options.end());
    ProcessOptions process;
    process.cwd = caller.path();
    return run_process(argv, process);
  }

  TempDir work, caller, staging;
  std::string package = work / "pkg.bin";
  std::string mark = work / "command-ran";
};

TEST_F(ExtractionFailure, RunFailsWithoutRunningTheCommand) {
  for (const auto& archive : failing_archives()) {
    SCOPED_TRACE(archive.label);
    build(archive.body);
    ProcessResult result = run({"--sfx-extract-dir", staging.path()});
    EXPECT_EQ(result.status, 252);
    EXPECT_EQ(result.out, archive.line);
    EXPECT_EQ(result.err, "-E- No valid attachment found\n");
    EXPECT_FALSE(path_exists(mark));
    EXPECT_EQ(list_dir(staging.path()), std::vector<std::string>{});
  }
}

TEST_F(ExtractionFailure, ExtractOnlyRunFailsLikewise) {
  for (const auto& archive : failing_archives()) {
    SCOPED_TRACE(archive.label);
    build(archive.body);
    ProcessResult result = run({"--sfx-extract-dir", staging.path(), "--sfx-extract-only"});
    EXPECT_EQ(result.status, 252);
    EXPECT_EQ(result.out, "Extracting to " + staging.path() + "/pkg-dir ..." + archive.line);
    EXPECT_EQ(result.err, "-E- No valid attachment found\n");
    // A partial extraction is no extraction: nothing of it is kept.
    EXPECT_EQ(list_dir(staging.path()), std::vector<std::string>{});
  }
}

// A tmpfs of eight inodes, in a mount namespace of its own: the root and
// pkg-dir leave six, and archive.zip and the ten files need eleven. The run
// says so before it writes anything, and keeps nothing.
TEST_F(ExtractionFailure, FileSystemOutOfInodesFailsTheRun) {
  if (run_process({"/usr/bin/unshare", "-m", "/bin/mount", "-t", "tmpfs", "none", staging.path()}).status != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs in a private mount namespace here";
  }
  std::string body;
  for (int i = 0; i < 10; ++i) body += "add('f0" + std::to_string(i) + "', b'data')\n";
  build(body);
  for (const char* extract_only : {"", " --sfx-extract-only"}) {
    SCOPED_TRACE(*extract_only ? "extract only" : "run");
    std::string script = "mount -t tmpfs -o nr_inodes=8,size=1m none '" + staging.path() +
                         "' && '" + package + "' --sfx-extract-dir '" + staging.path() + "'" +
                         extract_only + "; echo \"status $?\"; ls -A '" + staging.path() +
                         "'";
    ProcessResult result = run_process({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script});
    EXPECT_EQ(result.out, "status 252\n");
    EXPECT_EQ(result.err, "-E- Not enough space in " + staging.path() +
                              ": the package needs 1 MiB and 11 files, 1 MiB and 6 files are "
                              "free; run again with --sfx-extract-dir on a larger file system\n");
    EXPECT_FALSE(path_exists(mark));
  }
}

}  // namespace
