// The launcher reads the very file it runs from, whatever its name or
// wherever it lies.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Runs /proc/self/fd/N of a descriptor that the child inherits.
ProcessResult run_through_descriptor(int fd) {
  TempDir caller;
  return run_process({"/proc/self/fd/" + std::to_string(fd)}, in_dir(caller.path()));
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

bool can_hide_proc() {
  return geteuid() == 0 && run_without_proc("[ ! -e /proc/self ]").status == 0;
}

struct StartWithoutProc {
  const char* name;
  const char* command_line;  // run from the caller's directory; PKG_DIR holds the package
};

// The caller's directory holds a decoy under the package's name: joined to
// it, the first word names the wrong file.
TEST(SelfReading, WithoutProcThePackageIsFoundAsTheShellFoundIt) {
  if (!can_hide_proc()) GTEST_SKIP() << "needs root and mount namespaces";
  TempDir scratch;
  const std::string package_dir = scratch / "bin";
  const std::string caller = scratch / "caller";
  mkdir(package_dir.c_str(), 0755);
  mkdir(caller.c_str(), 0755);
  make_saying_package(scratch, "right", package_dir + "/pkg");
  make_saying_package(scratch, "decoy", caller + "/pkg");

  const std::vector<StartWithoutProc> cases = {
      {"through PATH", "PATH=\"$PKG_DIR:$PATH\" exec pkg"},
      {"by a path relative to the caller's directory", "exec ../bin/pkg"},
  };
  for (const StartWithoutProc& start : cases) {
    SCOPED_TRACE(start.name);
    expect_ran_right_package(run_without_proc("cd '" + caller + "' && PKG_DIR='" + package_dir +
                                              "' && " + start.command_line));
  }
}

}  // namespace
