// Hostile central directories: names whose depth would make the planner's
// memory grow with names times depth, and a directory beyond the bound the
// launcher unpacks. Both end as planned, before memory runs out.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

// Writes an archive of COUNT empty stored entries, the i-th named by NAME (a
// Python expression of i), each with a local header of its own, or, with
// "shared", all pointing at the first one's (which the launcher refuses once
// it has walked the directory; enough for the bounds, which come before).
const char kArchiveScript[] =
    "import struct, sys\n"
    "path, count, name = sys.argv[1], int(sys.argv[2]), eval('lambda i: ' + sys.argv[3])\n"
    "shared = sys.argv[4] == 'shared'\n"
    "def local(n):\n"
    "    return struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0, 0, 0, 0, len(n), 0) + n\n"
    "def record(n, offset):\n"
    "    return struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x031e, 20, 0, 0, 0, 0, 0, 0, 0,\n"
    "                       len(n), 0, 0, 0, 0, 0o100644 << 16, offset) + n\n"
    "locals_, records = [], []\n"
    "at = 0\n"
    "for i in range(count):\n"
    "    if i == 0 or not shared:\n"
    "        locals_.append(local(name(i)))\n"
    "        offset, at = at, at + len(locals_[-1])\n"
    "    records.append(record(name(i), 0 if shared else offset))\n"
    "central = b''.join(records)\n"
    "end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count & 0xffff, count & 0xffff,\n"
    "                  len(central), at, 0)\n"
    "if count > 0xffff:\n"
    "    z64 = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, count, count,\n"
    "                      len(central), at)\n"
    "    end = z64 + struct.pack('<IIQI', 0x07064b50, 0, at + len(central), 1) + \\\n"
    "        struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xffff, 0xffff, 0xffffffff, 0xffffffff, 0)\n"
    "open(path, 'wb').write(b''.join(locals_) + central + end)\n";

class CentralDirectoryBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir(named.c_str(), 0755);
    write_file(scratch / "make.py", kArchiveScript);
  }

  void build(int count, const std::string& name_expression, const char* headers = "own") {
    std::string archive = scratch / "a.zip";
    run_shell("python3 '" + (scratch / "make.py") + "' '" + archive + "' " +
              std::to_string(count) + " \"" + name_expression + "\" " + headers);
    PackageContents contents;
    contents.archive_path = archive;
    contents.command_template = "true";
    make_package(contents, package);
  }

  TempDir scratch;
  std::string named = scratch / "named";
  std::string package = scratch / "pkg.bin";
};

// 20,000 legal 255-byte names, each with 250 backslashes where directories
// would be cut: once more than a gigabyte of names of directories, now a
// few megabytes.
TEST_F(CentralDirectoryBounds, DeepNamesUnpackWithLittleMemory) {
  build(20000, "b'%05d' % i + b'\\\\\\\\' * 250");
  MemoryDir staging;
  const std::string& named = staging.path();
  std::vector<std::string> words = {package, "--sfx-extract-dir", named, "--sfx-extract-only"};
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A sanitizer's shadow memory needs more address space than that.
  words.insert(words.begin(), {"/usr/bin/prlimit", "--as=600000000"});
#endif
  ProcessResult result = run_process(words);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "Extracting to " + named + "/pkg-dir ... Done\n");
  std::vector<std::string> files = list_dir(named + "/pkg-dir");
  ASSERT_EQ(files.size(), 20000u);
  EXPECT_EQ(files[19999], "19999" + std::string(250, '\\'));
}

struct BeyondCase {
  int count;
  const char* name;
  const char* line;
};

// Refused before a single record is listed, and nothing is left: too many
// entries, or too many bytes of names.
TEST_F(CentralDirectoryBounds, ADirectoryBeyondTheBoundIsRefused) {
  const BeyondCase cases[] = {
      {1000001, "b'x'",
       "error: the archive's central directory of 1000001 entries in 47000047 bytes is larger "
       "than the launcher unpacks (1000000 entries, 64 MiB)\n"},
      {1100, "b'n' * 61000",
       "error: the archive's central directory of 1100 entries in 67150600 bytes is larger "
       "than the launcher unpacks (1000000 entries, 64 MiB)\n"},
  };
  for (const BeyondCase& c : cases) {
    SCOPED_TRACE(c.count);
    build(c.count, c.name, "shared");
    ProcessResult result = run_process({package, "--sfx-extract-dir", named, "x"});
    EXPECT_EQ(result.status, 252);
    EXPECT_EQ(result.out, c.line);
    EXPECT_EQ(result.err, "-E- No valid attachment found\n");
    EXPECT_EQ(list_dir(named), std::vector<std::string>{});
  }
}

}  // namespace
