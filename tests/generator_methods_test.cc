// A package made with each compression method is made, run, checked,
// listed and verified as a user would, and unpacks byte for byte; two
// builds of a Zstandard package give the same bytes, on one CPU or many.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package/launcher_version.h"
#include "tests/test_support.h"

namespace {

// Text with noise in it: four pieces, the last one short, of data that
// compresses, but not wholly.
std::string mixed_bytes(size_t size) {
  std::mt19937 generator(29);
  std::string bytes;
  while (bytes.size() < size) {
    bytes += "record " + std::to_string(bytes.size()) + " of a firmware image\n";
    for (int i = 0; i < 24; ++i) bytes += static_cast<char>(generator());
  }
  bytes.resize(size);
  return bytes;
}

bool launcher_reads_zstd() {
  int fd = open(kLodrinBinary, O_RDONLY);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) return false;
  std::vector<unsigned> methods = read_launcher_methods(fd, info.st_size);
  close(fd);
  return std::find(methods.begin(), methods.end(), 93u) != methods.end();
}

class GeneratorMethods : public ::testing::Test {
 protected:
  GeneratorMethods() {
    mkdir(payload.c_str(), 0755);
    mkdir((payload + "/bin").c_str(), 0755);
    write_file(payload + "/bin/tool", "#!/bin/sh\necho \"tool: $*\"\n", 0755);
    write_file(payload + "/big.bin", big);
    write_file(payload + "/note.txt", "a note\n");
  }

  ProcessResult generate(const std::vector<std::string>& options, const std::string& output,
                         ProcessOptions process = {}) {
    std::vector<std::string> argv = {kGeneratorBinary, "--launcher", kLodrinBinary,
                                     "--attach",       payload,      "--command",
                                     "bin/tool %argv%", "--output",  output};
    argv.insert(argv.end(), options.begin(), options.end());
    return run_process(argv, process);
  }

  TempDir scratch;
  std::string payload = scratch / "payload";
  std::string big = mixed_bytes(3 * (1u << 20) + 777);
};

TEST_F(GeneratorMethods, APackageOfEachMethodIsMadeRunCheckedListedAndVerified) {
  struct Case {
    const char* method;
    const char* listed_as;  // in --sfx-list's Method column
    const char* counted;    // in the check's summary
    const char* verify_warning;
  };
  const Case cases[] = {
      {"deflate", "deflate", "checked 4 entries, ", ""},
      {"store", "stored", "checked 4 entries, ", ""},
      {"zstd", "zstd", "checked 4 entries (3 Zstandard), ",
       "warning: 3 entries are Zstandard (ZIP method 93): unzip cannot unpack the attachment; "
       "bsdtar can, and so can the package itself with --sfx-extract-only\n"},
  };
  // The method column and the count come with the launcher that reads
  // Zstandard.
  if (!launcher_reads_zstd()) GTEST_SKIP() << "the launcher under test reads no Zstandard entries";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const std::string package = scratch / (std::string(c.method) + ".bin");
    ProcessResult made = generate({"--compression", c.method}, package);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "");

    ProcessResult run = run_process({package, "one", "two words"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "tool: one two words\n");
    EXPECT_EQ(without_emulator_notice(run.err), "");

    ProcessResult check = run_process({package, "--sfx-check"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find(c.counted), std::string::npos) << check.out;
    EXPECT_NE(check.out.find(": 0 problems, 0 warnings\n"), std::string::npos) << check.out;

    ProcessResult list = run_process({package, "--sfx-list"});
    EXPECT_EQ(list.status, 0) << list.err;
    for (const char* name : {"big.bin", "bin/tool", "note.txt"}) {
      size_t end = list.out.find(std::string("  ") + name + "\n");
      ASSERT_NE(end, std::string::npos) << list.out;
      size_t start = list.out.rfind('\n', end) + 1;
      std::string line = list.out.substr(start, end - start);
      EXPECT_NE(line.find(std::string("  ") + c.listed_as + " "), std::string::npos) << line;
    }

    ProcessResult verify = run_process({kGeneratorBinary, "--verify", package});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    const std::string warning = c.verify_warning;
    if (warning.empty()) {
      EXPECT_EQ(verify.out.find("warning: "), std::string::npos) << verify.out;
    } else {
      EXPECT_NE(verify.out.find(warning), std::string::npos) << verify.out;
    }

    // The pieced entry, unpacked piece by piece on several threads, is its
    // source byte for byte.
    const std::string out = scratch / (std::string(c.method) + ".out");
    mkdir(out.c_str(), 0755);
    ProcessResult extract =
        run_process({package, "--sfx-extract-dir", out, "--sfx-extract-only"});
    EXPECT_EQ(extract.status, 0) << extract.err;
    const std::string unpacked = out + "/" + c.method + "-dir";  // named after the package
    EXPECT_TRUE(read_file(unpacked + "/big.bin") == big);
    EXPECT_EQ(read_file(unpacked + "/note.txt"), "a note\n");
  }
}

// Under SOURCE_DATE_EPOCH the payload's own times do not show, and how
// many CPUs compress it does not either.
TEST_F(GeneratorMethods, AZstandardPackageIsTheSameOnOneCpuAndOnManyAndFromTwoCopies) {
  if (!launcher_reads_zstd()) GTEST_SKIP() << "the launcher under test reads no Zstandard entries";
  ProcessOptions epoch;
  epoch.set_env = {{"SOURCE_DATE_EPOCH", "1600000000"}};
  const std::string many = scratch / "many.bin", one = scratch / "one.bin";
  ASSERT_EQ(generate({"--compression", "zstd", "--level", "9"}, many, epoch).status, 0);
  run_shell("touch " + payload + "/note.txt " + payload + "/big.bin");
  std::vector<std::string> argv = {"/usr/bin/taskset", "-c", "0", kGeneratorBinary, "--launcher",
                                   kLodrinBinary, "--attach", payload, "--command",
                                   "bin/tool %argv%", "--output", one, "--compression", "zstd",
                                   "--level", "9"};
  ProcessResult single = run_process(argv, epoch);
  ASSERT_EQ(single.status, 0) << single.err;
  EXPECT_TRUE(read_file(many) == read_file(one));
}

}  // namespace
