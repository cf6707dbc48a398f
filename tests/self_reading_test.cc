// The launcher reads the very file it runs from, whatever its name or
// wherever it lies, and never wipes that file or the caller's directory
// when it replaces an earlier extraction.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

// A package whose command prints its word, so that the output tells which
// package ran.
void make_saying_package(const TempDir& scratch, const std::string& word,
                         const std::string& output_path) {
  std::string payload = scratch / ("payload-" + word);
  mkdir(payload.c_str(), 0755);
  write_file(payload + "/say", "#!/bin/sh\necho \"$1\"\n", 0755);
  PackageContents contents;
  contents.archive_path = zip_directory(payload, scratch / ("payload-" + word + ".zip"));
  contents.command_template = "say " + word;
  make_package(contents, output_path);
}

std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? buffer : "";
}

ProcessOptions in_dir(const std::string& cwd) {
  ProcessOptions options;
  options.cwd = cwd;
  return options;
}

void expect_ran_right_package(const ProcessResult& result) {
  EXPECT_EQ(result.out, "right\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

TEST(SelfReading, PackageAtALongPathRunsItselfNotTheFileAtTheCut) {
  TempDir scratch;
  std::string dir = scratch.path();
  for (int i = 0; i < 5; ++i) {
    dir += "/" + std::string(180, 'd');
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  }
  const std::string package = dir + "/" + std::string(200, 'p') + ".bin";
  ASSERT_GT(package.size(), 1024u);
  // A name cut at 1,023 bytes names a sibling in the same directory.
  const std::string cut = package.substr(0, 1023);
  ASSERT_EQ(cut.rfind('/'), dir.size());
  make_saying_package(scratch, "right", package);
  make_saying_package(scratch, "decoy", cut);

  TempDir caller;
  expect_ran_right_package(run_process({package}, in_dir(caller.path())));
}

// Run by a user who may execute the package but not read it.
TEST(SelfReading, PackageThatCannotBeReadIsNamedInTheMessage) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as nobody";
  if (launcher_is_emulated()) {
    GTEST_SKIP() << "qemu-user opens the program itself to load it: a package its user may not "
                    "read does not start under it";
  }
  TempDir scratch;
  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  const std::string package = scratch / "pkg.bin";
  make_saying_package(scratch, "right", package);
  ASSERT_EQ(chmod(package.c_str(), 0711), 0);
  ProcessOptions options = in_dir("/");
  options.as_nobody = true;
  ProcessResult result = run_process({package}, options);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "-E- Failed to Extract file " + package + ", Permission denied\n");
  EXPECT_EQ(result.status, 252);
}

// Runs /proc/self/fd/N of a descriptor that the child inherits.
ProcessResult run_through_descriptor(int fd) {
  TempDir caller;
  return run_process({"/proc/self/fd/" + std::to_string(fd)}, in_dir(caller.path()));
}

// A package named archive.zip, staged in its own directory, stands where
// the run would write its copy: the run fails as it always did, and the
// package stays.
TEST(SelfReading, PackageNamedArchiveZipInItsStagingDirectoryIsKept) {
  TempDir scratch;
  std::string package = scratch / "archive.zip";
  make_saying_package(scratch, "right", package);
  std::string before = read_file(package);
  ProcessResult result = run_process({package, "--sfx-extract-dir", scratch.path()});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "-E- Failed to open file " + package + "\n");
  EXPECT_EQ(result.status, 252);
  EXPECT_EQ(read_file(package), before);
  EXPECT_FALSE(path_exists(scratch / "archive-dir"));
}

TEST(SelfReading, UnlinkedPackageRunsThroughItsDescriptor) {
  TempDir scratch;
  std::string package = scratch / "pkg.bin";
  make_saying_package(scratch, "right", package);
  int fd = open(package.c_str(), O_RDONLY);  // inherited by the run
  ASSERT_NE(fd, -1);
  ASSERT_EQ(unlink(package.c_str()), 0);
  ProcessResult result = run_through_descriptor(fd);
  close(fd);
  expect_ran_right_package(result);
}

TEST(SelfReading, PackageInMemoryOnlyRunsThroughItsDescriptor) {
  TempDir scratch;
  make_saying_package(scratch, "right", scratch / "pkg.bin");
  std::string bytes = read_file(scratch / "pkg.bin");
  int fd = memfd_create("pkg", 0);
  ASSERT_NE(fd, -1);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ProcessResult result = run_through_descriptor(fd);
  close(fd);
  if (result.status == 127 && result.out.empty()) {
    GTEST_SKIP() << "this system does not run programs from memory files";
  }
  expect_ran_right_package(result);
}

// Runs a shell command line in a mount namespace of its own in which an
// empty tmpfs hides /proc.
ProcessResult run_without_proc(const std::string& command_line) {
  return run_process({"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                      "mount -t tmpfs none /proc && " + command_line});
}

// Whether /proc can be hidden here and the built launcher runs without it
// (a sanitized one cannot, or not quietly: its runtime reads /proc). Alone,
// without a trailer, the launcher ends with 252 and its one line.
bool can_run_without_proc() {
  if (geteuid() != 0) return false;
  ProcessResult alone =
      run_without_proc("[ ! -e /proc/self ] && exec '" + std::string(kLodrinBinary) + "'");
  return alone.status == 252 && alone.err.rfind("-E- ", 0) == 0 &&
         alone.err.find('\n') == alone.err.size() - 1;
}

struct StartWithoutProc {
  const char* name;
  const char* command_line;  // run from the caller's directory; PKG_DIR holds the package
  const char* out;
  const char* err;
  int status;
};

// The caller's directory holds a decoy under the package's name: joined to
// it, the first word names the wrong file. The launcher reads the file the
// kernel was asked to run, whatever the shell searched, or fails.
TEST(SelfReading, WithoutProcThePackageIsTheFileThatWasRun) {
  if (!can_run_without_proc()) {
    GTEST_SKIP() << "needs root, mount namespaces and a launcher that runs without /proc";
  }
  TempDir scratch;
  const std::string package_dir = scratch / "bin";
  const std::string caller = scratch / "caller";
  mkdir(package_dir.c_str(), 0755);
  mkdir(caller.c_str(), 0755);
  make_saying_package(scratch, "right", package_dir + "/pkg");
  make_saying_package(scratch, "decoy", caller + "/pkg");

  std::vector<StartWithoutProc> cases = {
      {"through PATH", "PATH=\"$PKG_DIR:$PATH\" exec pkg", "right\n", "", 0},
      {"by a path relative to the caller's directory", "exec ../bin/pkg", "right\n", "", 0},
      // The shell's own default path holds it; the launcher gets no PATH.
      {"by its name with PATH unset",
       "mount --bind \"$PKG_DIR\" /usr/local/bin && exec env -u PATH /bin/sh -c 'exec pkg'",
       "right\n", "", 0},
      {"under another first word", "exec python3 -c 'import os; os.execv(\"../bin/pkg\", [\"pkg\"])'",
       "right\n", "", 0},
  };
  // Started from a descriptor: without /proc, nothing names the file. Under
  // qemu-user the package does not start at all: qemu opens /dev/fd/N to
  // load it, and that needs /proc.
  if (!launcher_is_emulated()) {
    cases.push_back({"through fexecve",
                     "exec python3 -c 'import os; os.dup2(os.open(\"../bin/pkg\", os.O_RDONLY), "
                     "7); os.execve(7, [\"pkg\"], dict(os.environ))'",
                     "", "-E- Failed to Extract file /dev/fd/7, No such file or directory\n", 252});
  } else {
    std::printf("through fexecve: skipped under qemu-user, which needs /proc to load a program "
                "started from a descriptor\n");
  }
  for (const StartWithoutProc& start : cases) {
    SCOPED_TRACE(start.name);
    ProcessResult result = run_without_proc("cd '" + caller + "' && PKG_DIR='" + package_dir +
                                            "' && " + start.command_line);
    EXPECT_EQ(result.out, start.out);
    EXPECT_EQ(result.err, start.err);
    EXPECT_EQ(result.status, start.status);
  }
}

struct ExistingExtraction {
  const char* name;
  // Lays out scratch/staging (with staging/pkg-dir), scratch/caller and
  // the package, and returns the path the package is started by.
  std::string (*prepare)(const TempDir& scratch);
  const char* working_dir;  // the caller's directory, below the scratch directory
  const char* extract_dir;  // the --sfx-extract-dir value
  const char* reason;       // of the refusal; null when the directory is replaced
};

std::string package_inside(const TempDir& scratch) {
  mkdir((scratch / "staging/pkg-dir").c_str(), 0755);
  write_file(scratch / "staging/pkg-dir/user-file", "keep me\n");
  make_saying_package(scratch, "right", scratch / "staging/pkg-dir/pkg.bin");
  return scratch / "staging/pkg-dir/pkg.bin";
}

std::string package_deep_inside_started_by_a_link(const TempDir& scratch) {
  run_shell("mkdir -p '" + scratch / "staging/pkg-dir/a/b" + "'");
  make_saying_package(scratch, "right", scratch / "staging/pkg-dir/a/b/real.bin");
  symlink((scratch / "staging/pkg-dir/a/b/real.bin").c_str(), (scratch / "pkg.bin").c_str());
  return scratch / "pkg.bin";
}

std::string package_named_like_the_directory(const TempDir& scratch) {
  make_saying_package(scratch, "right", scratch / "staging/pkg-dir");
  symlink((scratch / "staging/pkg-dir").c_str(), (scratch / "pkg").c_str());
  return scratch / "pkg";
}

std::string caller_inside(const TempDir& scratch) {
  run_shell("mkdir -p '" + scratch / "staging/pkg-dir/work/deeper" + "'");
  write_file(scratch / "staging/pkg-dir/work/user-file", "keep me\n");
  make_saying_package(scratch, "right", scratch / "pkg.bin");
  return scratch / "pkg.bin";
}

std::string link_to_the_caller(const TempDir& scratch) {
  symlink((scratch / "caller").c_str(), (scratch / "staging/pkg-dir").c_str());
  make_saying_package(scratch, "right", scratch / "pkg.bin");
  return scratch / "pkg.bin";
}

std::string leftover_extraction(const TempDir& scratch) {
  mkdir((scratch / "staging/pkg-dir").c_str(), 0755);
  write_file(scratch / "staging/pkg-dir/old-file", "from an earlier run\n");
  make_saying_package(scratch, "right", scratch / "pkg.bin");
  return scratch / "pkg.bin";
}

std::vector<std::string> tree_without_payloads(const TempDir& scratch) {
  std::vector<std::string> tree;
  for (const std::string& path : list_tree(scratch.path())) {
    if (path.compare(0, 8, "payload-") != 0) tree.push_back(path);
  }
  return tree;
}

TEST(SelfWipe, ExistingExtractionDirectoryIsReplacedOnlyWhenNothingOfTheRunLiesInIt) {
  const std::vector<ExistingExtraction> cases = {
      {"package inside, run from beside it", package_inside, "staging/pkg-dir", "..",
       "the package being run lies inside it"},
      {"package deep inside, started by a link outside", package_deep_inside_started_by_a_link,
       "caller", "../staging", "the package being run lies inside it"},
      {"package under the directory's name, started by a link", package_named_like_the_directory,
       "caller", "../staging", "it is the package being run"},
      {"caller's directory inside", caller_inside, "staging/pkg-dir/work/deeper", "../../..",
       "the current directory lies inside it"},
      {"a link to the caller's directory", link_to_the_caller, "caller", "../staging", nullptr},
      {"an earlier extraction", leftover_extraction, "caller", "../staging", nullptr},
  };
  for (const ExistingExtraction& existing : cases) {
    SCOPED_TRACE(existing.name);
    TempDir scratch;
    mkdir((scratch / "staging").c_str(), 0755);
    mkdir((scratch / "caller").c_str(), 0755);
    write_file(scratch / "caller/user-file", "keep me\n");
    std::string package = existing.prepare(scratch);
    std::vector<std::string> before = tree_without_payloads(scratch);

    ProcessResult result = run_process({package, "--sfx-extract-dir", existing.extract_dir},
                                       in_dir(scratch / existing.working_dir));
    if (existing.reason == nullptr) {
      expect_ran_right_package(result);
      EXPECT_FALSE(path_exists(scratch / "staging/pkg-dir"));
      EXPECT_EQ(read_file(scratch / "caller/user-file"), "keep me\n");
      continue;
    }
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "-E- Refusing to remove the existing " +
                              resolved(scratch / "staging") + "/pkg-dir: " + existing.reason +
                              "\n");
    EXPECT_EQ(result.status, 252);
    EXPECT_EQ(tree_without_payloads(scratch), before);
  }
}

}  // namespace
