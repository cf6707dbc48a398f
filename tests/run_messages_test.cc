// What a run tells beyond its command's output: lines in the order they
// happened when both streams share one pipe, why a command could not be
// started, and the way out of a noexec /tmp.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

const char kNoexecAdvice[] =
    " is on a file system mounted noexec; run again with --sfx-extract-dir DIR on one that "
    "allows running programs\n";

// Prints how many arguments it got.
const char kToolScript[] = "#!/bin/sh\necho \"$# args\"\n";

class RunMessages : public ::testing::Test {
 protected:
  void build(const std::string& command_template, const std::string& archive_path,
             const std::string& package_path) {
    PackageContents contents;
    contents.archive_path = archive_path;
    contents.command_template = command_template;
    make_package(contents, package_path);
  }

  std::string tool_archive() {
    std::string payload = scratch / "payload";
    mkdir(payload.c_str(), 0755);
    write_file(payload + "/tool", kToolScript, 0755);
    return zip_directory(payload, scratch / "payload.zip");
  }

  TempDir scratch;
  std::string package = scratch / "pkg.bin";
};

// The extractor's line on stdout, then the launcher's on stderr, through
// one pipe: an entry packed with a method the library refuses.
TEST_F(RunMessages, LinesKeepTheirOrderInOnePipe) {
  std::string archive = scratch / "bzip2.zip";
  write_file(scratch / "make.py",
             "import sys, zipfile\n"
             "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
             "    z.writestr('packed', b'x' * 100, compress_type=zipfile.ZIP_BZIP2)\n");
  run_shell("python3 '" + (scratch / "make.py") + "' '" + archive + "'");
  build("tool", archive, package);
  std::string named = scratch / "named";
  mkdir(named.c_str(), 0755);
  ProcessResult result = run_process(
      {"/bin/sh", "-c",
       "'" + package + "' --sfx-extract-dir '" + named + "' --sfx-extract-only 2>&1 | cat"});
  EXPECT_EQ(result.out, "Extracting to " + named +
                            "/pkg-dir ...error -109 with zipfile in unzOpenCurrentFilePassword\n"
                            "-E- No valid attachment found\n");
  // A failed extract-only run keeps nothing.
  EXPECT_EQ(list_dir(named), std::vector<std::string>{});
}

// 140 arguments of 1,000 bytes: the shell's command line is longer than
// the kernel takes for one argument.
TEST_F(RunMessages, ACommandThatCannotBeStartedIsExplained) {
  if (launcher_is_emulated()) {
    GTEST_SKIP() << "qemu-user runs posix_spawn's vfork as a fork, so a failed exec reaches the "
                    "launcher as the child's exit status 127 instead of its error";
  }
  build("tool %argv%", tool_archive(), package);
  std::vector<std::string> words = {package};
  for (int i = 0; i < 140; ++i) words.push_back(std::string(1000, 'a'));
  ProcessResult result = run_process(words);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "-E- Failed to start the command: Argument list too long\n");
  EXPECT_EQ(result.status, 255);
}

// A package cut short, as by an interrupted download, says so beside the
// line about the generator's version; the launcher alone does not.
TEST_F(RunMessages, ATruncatedPackageIsSaidToLookIncomplete) {
  build("tool", tool_archive(), package);
  const std::string whole = read_file(package);
  const size_t launcher_size = read_file(kLodrinBinary).size();
  const std::string not_found =
      "-E- Failed to find version pattern, vevo_daver_adu is older than expected : '2.0', make "
      "sure to have the latest KEZ\n";
  std::string cut = scratch / "cut.bin";
  for (size_t kept : {launcher_size + 1, launcher_size + 100}) {  // inside the attachment
    SCOPED_TRACE(kept);
    write_file(cut, whole.substr(0, kept), 0755);
    ProcessResult result = run_process({cut});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, not_found + "-I- The file holds " + std::to_string(kept - launcher_size) +
                              " bytes after the launcher but no package trailer: it looks "
                              "incomplete (an interrupted download or copy?)\n");
    EXPECT_EQ(result.status, 252);
  }
  write_file(cut, whole.substr(0, launcher_size), 0755);
  ProcessResult alone = run_process({cut});
  EXPECT_EQ(alone.err, not_found);
  EXPECT_EQ(alone.status, 252);
}

TEST_F(RunMessages, NoAdviceWhereProgramsMayRun) {
  build("missing", tool_archive(), package);
  ProcessResult result = run_process({package});
  EXPECT_EQ(result.status, 127);
  EXPECT_EQ(result.err.find(kNoexecAdvice), std::string::npos) << result.err;
}

bool mount_namespaces_usable() {
  return getuid() == 0 && std::system("unshare -m true 2>/dev/null") == 0;
}

bool allows_running_programs(const std::string& dir) {
  struct statvfs info;
  return statvfs(dir.c_str(), &info) == 0 && (info.f_flag & ST_NOEXEC) == 0;
}

struct SpaceCase {
  const char* name;
  const char* mount_options;
  bool large_payload;  // 9 MB of zeros beside the tool
  const char* out;     // of the run, then its status and what is left
  const char* err_start;  // after "-E- Not enough space in DIR: "; empty when it fits
};

// A small tmpfs as the named staging directory: a run that would not fit
// says so before it writes anything, rather than failing halfway as if the
// package were damaged.
TEST_F(RunMessages, NoSpaceIsSaidBeforeAnythingIsWritten) {
  if (!mount_namespaces_usable()) GTEST_SKIP() << "needs root and unshare -m";
  std::string small_archive = tool_archive();
  std::string payload = scratch / "payload";
  write_file(payload + "/zeros", std::string(9000000, '\0'));
  std::string large_archive = zip_directory(payload, scratch / "large.zip");
  std::string small = scratch / "small";
  mkdir(small.c_str(), 0755);
  const std::string advice = " files are free; run again with --sfx-extract-dir on a larger file "
                             "system\n";
  const SpaceCase cases[] = {
      {"room enough", "size=7m", false, "0 args\nstatus 0\n", ""},
      {"too little space", "size=7m", true, "status 252\n",
       "the package needs 9 MiB and 3 files, 7 MiB and "},
      {"too few files", "size=7m,nr_inodes=3", false, "status 252\n",
       "the package needs 1 MiB and 2 files, 7 MiB and 1"},
  };
  for (const SpaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    build("tool", c.large_payload ? large_archive : small_archive, package);
    ProcessResult result = run_process(
        {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
         "mount -t tmpfs -o " + std::string(c.mount_options) + " tmpfs '" + small + "' && '" +
             package + "' --sfx-extract-dir '" + small + "'; echo status $?; ls -A '" + small +
             "'"});
    EXPECT_EQ(result.out, c.out);
    if (*c.err_start == '\0') {
      EXPECT_EQ(result.err, "");
      continue;
    }
    const std::string start = "-E- Not enough space in " + small + ": " + c.err_start;
    EXPECT_EQ(result.err.compare(0, start.size(), start), 0) << result.err;
    ASSERT_GE(result.err.size(), advice.size());
    EXPECT_EQ(result.err.substr(result.err.size() - advice.size()), advice) << result.err;
  }
}

// A write that fails all the same, here past the file size limit, is named
// with the system's reason before the extractor's line.
TEST_F(RunMessages, AWriteThatStillFailsIsNamed) {
  std::string payload = scratch / "payload";
  mkdir(payload.c_str(), 0755);
  write_file(payload + "/tool", kToolScript, 0755);
  write_file(payload + "/zeros", std::string(2000000, '\0'));
  build("tool", zip_directory(payload, scratch / "payload.zip"), package);
  std::string named = scratch / "named";
  mkdir(named.c_str(), 0755);
  ProcessOptions limited;
  limited.file_size_limit = 1000000;
  ProcessResult result = run_process(
      {"/bin/sh", "-c", "'" + package + "' --sfx-extract-dir '" + named + "' 2>&1 | cat"},
      limited);
  EXPECT_EQ(result.out, "-E- Failed to write " + named +
                            "/pkg-dir/zeros: File too large\nFile too large\n"
                            "-E- No valid attachment found\n");
  EXPECT_EQ(list_dir(named), std::vector<std::string>{});
}

// On a terminal, in its foreground, the unpacking shows one line on stderr
// that overwrites itself and is erased at the end; in the background, or
// with stderr elsewhere, nothing changes.
TEST_F(RunMessages, ProgressShowsOnlyOnATerminalInItsForeground) {
  std::string payload = scratch / "payload";
  mkdir(payload.c_str(), 0755);
  write_file(payload + "/tool", kToolScript, 0755);
  write_file(payload + "/zeros", std::string(9000000, '\0'));
  build("tool", zip_directory(payload, scratch / "payload.zip"), package);
  write_file(scratch / "terminal.py", kTerminalScript);
  ProcessOptions options;
  options.set_env = {{"OUT", scratch / "out"}, {"LODRIN_PROGRESS_AFTER_MS", "0"}};

  ProcessResult foreground =
      run_process({"/usr/bin/python3", scratch / "terminal.py", package}, options);
  EXPECT_EQ(foreground.status, 0);
  EXPECT_EQ(read_file(scratch / "out"), "0 args\n");
  const std::string& seen = foreground.out;
  const std::string first = "\rUnpacking pkg.bin: 0.0 of 9.0 MB (0%)";
  EXPECT_EQ(seen.compare(0, first.size(), first), 0) << seen;
  // Erased with blanks as wide as the widest line drawn.
  size_t erased_from = seen.rfind('\r', seen.size() - 2);
  ASSERT_NE(erased_from, std::string::npos);
  std::string blanks = seen.substr(erased_from + 1, seen.size() - erased_from - 2);
  EXPECT_GE(blanks.size(), first.size() - 1);
  EXPECT_EQ(blanks.find_first_not_of(' '), std::string::npos) << seen;
  EXPECT_EQ(seen.back(), '\r');
  EXPECT_EQ(seen.find('\n'), std::string::npos) << seen;

  options.set_env["BACKGROUND"] = "1";
  ProcessResult background =
      run_process({"/usr/bin/python3", scratch / "terminal.py", package}, options);
  EXPECT_EQ(background.status, 0);
  EXPECT_EQ(background.out, "");
  EXPECT_EQ(read_file(scratch / "out"), "0 args\n");

  ProcessResult piped = run_process({package}, options);
  EXPECT_EQ(piped.out, "0 args\n");
  EXPECT_EQ(piped.err, "");
}

struct NoexecCase {
  const char* command_template;
  int status;
  const char* shell_message;
};

// /tmp mounted noexec, as on hardened machines, in a mount namespace of its
// own; the package lies on /dev/shm, from where it may run.
TEST_F(RunMessages, NoexecTmpGetsAdviceAfterTheShellsMessage) {
  if (!mount_namespaces_usable()) GTEST_SKIP() << "needs root and unshare -m";
  char shm_template[] = "/dev/shm/lodrin_test_XXXXXX";
  if (mkdtemp(shm_template) == nullptr) GTEST_SKIP() << "no /dev/shm";
  std::string shm = shm_template;
  if (!allows_running_programs(shm)) {
    rmdir(shm.c_str());
    GTEST_SKIP() << "/dev/shm does not allow running programs";
  }
  std::string archive = tool_archive();
  std::string package_on_shm = shm + "/pkg.bin";
  // Started from outside /tmp, so the caller's directory stays in sight.
  ProcessOptions from_shm;
  from_shm.cwd = shm;
  const NoexecCase cases[] = {{"tool", 126, ": Permission denied\n"},
                              {"missing", 127, ": not found\n"}};
  for (const NoexecCase& c : cases) {
    SCOPED_TRACE(c.command_template);
    build(c.command_template, archive, package_on_shm);
    ProcessResult result = run_process(
        {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
         "mount --make-rprivate / && mount -t tmpfs -o noexec tmpfs /tmp && exec '" +
             package_on_shm + "' one"},
        from_shm);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    size_t start = result.err.find("/tmp/sfxter_");
    ASSERT_NE(start, std::string::npos) << result.err;
    std::string dir = result.err.substr(start, 18) + "/pkg-dir";
    EXPECT_EQ(result.err, "sh: 1: " + dir + "/" + c.command_template + c.shell_message +
                              "-I- " + dir + kNoexecAdvice);
  }

  // The advice holds: staged where programs may run, the tool runs.
  build("tool %argv%", archive, package_on_shm);
  mkdir((shm + "/stage").c_str(), 0755);
  ProcessResult advised = run_process(
      {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
       "mount --make-rprivate / && mount -t tmpfs -o noexec tmpfs /tmp && exec '" +
           package_on_shm + "' --sfx-extract-dir '" + shm + "/stage' one"},
      from_shm);
  EXPECT_EQ(advised.out, "1 args\n");
  EXPECT_EQ(advised.err, "");
  EXPECT_EQ(advised.status, 0);
  std::system(("rm -rf '" + shm + "'").c_str());
}

}  // namespace
