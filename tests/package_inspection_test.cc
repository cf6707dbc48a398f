// The launcher options that look at a package and run nothing, on real
// packages: as user nobody, with every file system it could write to
// read-only, from a deleted directory and from one of more than 1,024
// bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "command/shell_quote.h"
#include "launcher/command_line.h"
#include "tests/output_capture.h"
#include "tests/test_support.h"

namespace {

const char kToolScript[] = "#!/bin/sh\necho ran > ran.txt\n";
const char kTemplate[] = "tool -u %current-dir%  %argv% ";

bool mount_namespaces_usable() {
  return getuid() == 0 && std::system("unshare -m true 2>/dev/null") == 0;
}

std::string shell_words(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += " " + quote_shell_word(word);
  return text;
}

// The help text, as the launcher's own functions print it.
std::string all_launcher_options() {
  OutputCapture out(1);
  print_all_launcher_options(true);
  return out.text();
}

class PackageInspection : public ::testing::Test {
 protected:
  void SetUp() override {
    // Readable and searchable for nobody.
    chmod(scratch.path().c_str(), 0755);
    chmod(caller.path().c_str(), 0777);
    std::string payload = scratch / "payload";
    mkdir(payload.c_str(), 0755);
    mkdir((payload + "/data").c_str(), 0755);
    write_file(payload + "/tool", kToolScript, 0755);
    write_file(payload + "/data/firmware.dat", std::string(5000, 'f'), 0644);
    write_file(payload + "/ca-bundle.crt", "certificates\n", 0600);
    archive = zip_directory(payload, scratch / "payload.zip");
    build(kTemplate, nullptr);
  }

  void build(const std::string& command_template, const char* extra_tool_command) {
    PackageContents contents;
    contents.archive_path = archive;
    contents.command_template = command_template;
    contents.has_extra_tool = extra_tool_command != nullptr;
    if (extra_tool_command != nullptr) contents.extra_tool_command = extra_tool_command;
    make_package(contents, package);
    chmod(package.c_str(), 0755);
  }

  // Runs the package as nobody in a mount namespace where /, /tmp and
  // /dev/shm are read-only, from cwd; with delete_cwd, cwd is removed
  // before the package starts.
  ProcessResult inspect_read_only(const std::vector<std::string>& args, const std::string& cwd,
                                  bool delete_cwd = false) {
    std::string script = "cd " + quote_shell_word(cwd) + " && ";
    if (delete_cwd) script += "rmdir " + quote_shell_word(cwd) + " && ";
    script +=
        "mount --make-rprivate / && mount -o remount,bind,ro / && "
        "mount --bind /tmp /tmp && mount -o remount,bind,ro /tmp && "
        "{ mount -o remount,bind,ro /dev/shm 2>/dev/null || true; } && "
        "exec setpriv --reuid=65534 --regid=65534 --clear-groups " +
        quote_shell_word(package) + shell_words(args);
    return run_process({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script});
  }

  // A directory whose path is longer than 1,024 bytes.
  std::string long_directory() {
    chmod(deep_parent.path().c_str(), 0755);
    std::string deep = deep_parent.path();
    while (deep.size() <= 1100) {
      deep += "/" + std::string(100, 'd');
      mkdir(deep.c_str(), 0755);
    }
    return deep;
  }

  std::string expected_info(const std::string& command_line, const std::string& extra_tool) {
    std::string launcher = read_file(kLodrinBinary);
    std::string zip = read_file(archive);
    return "Package:            [" + package + "]\n" +
           "Layout version:     [2.0]\n" +
           "Command template:   " + command_line + "\n" +
           "Extra tool command: " + extra_tool + "\n" +
           "Attachment:         " + std::to_string(zip.size()) + " bytes at offset " +
           std::to_string(launcher.size()) + "\n" +
           "Entries:            4, 5042 bytes unpacked\n" +
           "Launcher:           " + version_line() + " (" + kArchitecture + ")\n";
  }

  // Every way of running the inspection gives the same answer.
  void expect_everywhere(const std::vector<std::string>& args, const std::string& out,
                         const std::string& err, int status) {
    SCOPED_TRACE(shell_words(args));
    std::vector<std::string> words = args;
    words.insert(words.begin(), package);
    ProcessOptions as_nobody;
    as_nobody.as_nobody = true;
    as_nobody.cwd = caller.path();
    ProcessResult plain = run_process(words, as_nobody);
    EXPECT_EQ(plain.out, out);
    EXPECT_EQ(plain.err, err);
    EXPECT_EQ(plain.status, status);
    EXPECT_EQ(list_dir(caller.path()), std::vector<std::string>{});
    EXPECT_EQ(list_dir(scratch.path()),
              (std::vector<std::string>{"payload", "payload.zip", "pkg.bin"}));
    if (!mount_namespaces_usable()) return;
    std::string deep = long_directory();
    for (bool delete_cwd : {false, true}) {
      std::string cwd = delete_cwd ? deep + "/gone" : deep;
      if (delete_cwd) mkdir(cwd.c_str(), 0755);
      ProcessResult result = inspect_read_only(args, cwd, delete_cwd);
      EXPECT_EQ(result.out, out) << "delete_cwd " << delete_cwd;
      EXPECT_EQ(result.err, err) << "delete_cwd " << delete_cwd;
      EXPECT_EQ(result.status, status) << "delete_cwd " << delete_cwd;
    }
  }

#if defined(__x86_64__)
  static constexpr const char* kArchitecture = "x86-64";
#else
  static constexpr const char* kArchitecture = "aarch64";
#endif

  TempDir scratch;
  TempDir caller;
  TempDir deep_parent;
  std::string archive;
  std::string package = scratch / "pkg.bin";
};

TEST_F(PackageInspection, InfoShowsTheStoredTextsAsStored) {
  expect_everywhere({"--sfx-info"}, expected_info("[tool -u %current-dir%  %argv% ]", "none"),
                    "", 0);
  build("tool\t\x1b[2Jx \\x", "flash %device%");
  expect_everywhere({"--sfx-info", "-h", "other words"},
                    expected_info("[tool\\x09\\x1b[2Jx \\x]", "[flash %device%]"), "", 0);
}

TEST_F(PackageInspection, HelpNeedsNoPackage) {
  expect_everywhere({"x", "--sfx-help", "-v"}, all_launcher_options(), "", 0);
  ProcessResult alone = run_process({kLodrinBinary, "--sfx-help"});
  EXPECT_EQ(alone.out, all_launcher_options());
  EXPECT_EQ(alone.status, 0);
}

TEST_F(PackageInspection, SeveralAreAnsweredInTheOrderGiven) {
  expect_everywhere({"--sfx-help", "--sfx-info", "--sfx-help"},
                    all_launcher_options() + expected_info("[tool -u %current-dir%  %argv% ]",
                                                           "none") +
                        all_launcher_options(),
                    "", 0);
}

TEST_F(PackageInspection, UnknownLauncherWordIsRefusedBeforeAnything) {
  expect_everywhere({"--sfx-info", "--sfx-extract-onyl"}, "",
                    "-E- Unknown launcher option --sfx-extract-onyl; --sfx-help lists them\n",
                    252);
  ProcessResult run = run_process({package, "--sfx-extract-only", "--sfx-bogus"});
  EXPECT_EQ(run.err, "-E- Unknown launcher option --sfx-bogus; --sfx-help lists them\n");
  EXPECT_EQ(run.status, 252);
  EXPECT_EQ(list_dir(caller.path()), std::vector<std::string>{});
}

TEST_F(PackageInspection, AnUnreadablePackageIsAProblem) {
  ProcessResult alone = run_process({kLodrinBinary, "--sfx-info", "--sfx-help"});
  EXPECT_EQ(alone.out, all_launcher_options());
  EXPECT_EQ(alone.err,
            "-E- Failed to find version pattern, vevo_daver_adu is older than expected : '2.0', "
            "make sure to have the latest KEZ\n");
  EXPECT_EQ(alone.status, 252);

  // An attachment that is no archive: the trailer's lines, then the failure.
  write_file(scratch / "not.zip", "no archive here");
  PackageContents contents;
  contents.archive_path = scratch / "not.zip";
  contents.command_template = "tool";
  make_package(contents, package);
  ProcessResult result = run_process({package, "--sfx-info"});
  std::string out = result.out;
  EXPECT_EQ(out.substr(out.find("Attachment:")),
            "Attachment:         15 bytes at offset " +
                std::to_string(read_file(kLodrinBinary).size()) + "\nLauncher:           " +
                version_line() + " (" + kArchitecture + ")\n");
  EXPECT_EQ(result.err, "-E- No valid attachment found\n");
  EXPECT_EQ(result.status, 252);
}

TEST_F(PackageInspection, ExtractDirJoinedToItsValueRunsAsTheTwoWords) {
  TempDir stage;
  ProcessResult result = run_process(
      {package, "--sfx-extract-dir=" + stage.path(), "--sfx-extract-only"});
  EXPECT_EQ(result.out, "Extracting to " + stage.path() + "/pkg-dir ... Done\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(stage / "pkg-dir/tool"), kToolScript);
}

}  // namespace
