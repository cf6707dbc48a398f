// Real packages around the built lodrin, run as a user runs them.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

// Prints what it was given and where it runs, one argument a line between
// angle brackets so that blanks and line ends show.
const char kProbeScript[] =
    "#!/bin/sh\n"
    "echo \"$(basename \"$0\"): $# args\"\n"
    "for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done\n"
    "echo \"pwd=$(pwd)\"\n"
    "echo \"TEMP=$TEMP\"\n"
    "[ -z \"$PROBE_RMDIR\" ] || rmdir \"$PROBE_RMDIR\"\n"
    "exit ${PROBE_EXIT:-0}\n";

// An empty cwd is not a request for the current directory: PackageRun::run replaces it with the
// fixture's caller directory.
ProcessOptions in_dir(const std::string& cwd) {
  ProcessOptions options;
  options.cwd = cwd;
  return options;
}

ProcessOptions with_env(const std::string& name, const std::string& value,
                        const std::string& cwd = "") {
  ProcessOptions options = in_dir(cwd);
  options.set_env[name] = value;
  return options;
}

// %ca-bundle.crt% becomes one word and %current-dir% two, the option and the path, so this
// template alone yields six arguments before the caller's words.
const char kShippedTemplate[] =
    "rudorovadurer -u --log-on-update --ssl-certificate %ca-bundle.crt% %current-dir%  %argv%";

class PackageRun : public ::testing::Test {
 protected:
  // A package named pkg.bin whose payload holds the probe under the names
  // "probe" and "rudorovadurer", and a ca-bundle.crt.
  void build(const std::string& command_template, const char* extra_tool_command = nullptr) {
    std::string payload = scratch / "payload";
    // The result is ignored on purpose of use: a test may call build twice, and the second time
    // the directory is already there and its files are simply written again.
    mkdir(payload.c_str(), 0755);
    write_file(payload + "/probe", kProbeScript, 0755);
    write_file(payload + "/rudorovadurer", kProbeScript, 0755);
    write_file(payload + "/ca-bundle.crt", "certificates\n", 0644);
    PackageContents contents;
    contents.archive_path = zip_directory(payload, scratch / "payload.zip");
    contents.trailing_bytes = "0";
    contents.command_template = command_template;
    // A null pointer means the package has no extra tool at all, which is kept apart from a tool
    // whose command is empty.
    contents.has_extra_tool = extra_tool_command != nullptr;
    if (extra_tool_command != nullptr) contents.extra_tool_command = extra_tool_command;
    make_package(contents, package);
  }

  // Takes the words by value because the package path is put in front as word zero; callers pass
  // only what a user would type after the program name. Without a cwd the run starts in the caller
  // directory, which lets tests check that nothing was left there.
  ProcessResult run(std::vector<std::string> args, ProcessOptions options = {}) {
    args.insert(args.begin(), package);
    if (options.cwd.empty()) options.cwd = caller.path();
    return run_process(args, options);
  }

  // The extraction directory as the probe reported it.
  static std::string probe_dir(const ProcessResult& result) {
    // The first "pwd=" wins. When the extra tool runs the probe a second time, this is still the
    // directory of the first run. The result is empty if no probe printed anything.
    size_t start = result.out.find("pwd=");
    if (start == std::string::npos) return "";
    start += 4;
    // If the output breaks off before a line end, find gives npos and substr cuts the count down
    // to the rest of the text.
    return result.out.substr(start, result.out.find('\n', start) - start);
  }

  // For a private run this turns /tmp/sfxter_abc/pkg-dir into /tmp/sfxter_abc, the directory that
  // has to be gone afterwards.
  static std::string parent_of(const std::string& path) {
    return path.substr(0, path.rfind('/'));
  }

  TempDir scratch;
  TempDir caller;
  // Must stay below scratch: members are initialised in the order of their declaration, and this
  // path is built from scratch.
  std::string package = scratch / "pkg.bin";
};

// Shared by the two cases that print it: after the command's own output for -h, and ahead of
// everything else when the extraction directory is unusable.
const char kOptionsSection[] =
    "\nLODRIN OPTIONS\n"
    "        --sfx-extract-dir <dir>       : Use <dir> for temporary files during execution\n"
    "        --sfx-extract-only            : Do not execute, only extract files to a location\n"
    "                                        specified through the --sfx-extract-dir option\n"
    "\n";

TEST_F(PackageRun, ForwardsEveryArgumentUnchanged) {
  build("probe %argv%");
  // Each word breaks a different shortcut in quoting. The shell would expand $HOME, the backquotes
  // and the star, a second substitution pass would replace the %...% words, and the empty word
  // would vanish if it were not quoted.
  const std::vector<std::string> args = {
      "two words", "it's", "say \"hi\"", "$HOME", "`id`", "$(id)", "line\nbreak", "back\\slash",
      "%argv%", "%current-dir%", "%ca-bundle.crt%", "%device%", "", "-u", "*"};
  ProcessResult result = run(args);
  std::string expected = "probe: " + std::to_string(args.size()) + " args\n";
  for (const auto& arg : args) expected += "<" + arg + ">\n";
  // The directory name differs from run to run, so it is read from the output first and its shape
  // is checked separately below.
  std::string dir = probe_dir(result);
  // Without --sfx-extract-dir, TEMP is /tmp itself and not the private directory made inside it.
  expected += "pwd=" + dir + "\nTEMP=/tmp\n";
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  // A private staging directory under /tmp, named after nobody, gone afterwards.
  EXPECT_EQ(dir.substr(0, 12), "/tmp/sfxter_");
  // The directory takes its name from the package file: pkg.bin gives pkg-dir.
  EXPECT_EQ(dir.substr(dir.rfind('/')), "/pkg-dir");
  EXPECT_FALSE(path_exists(parent_of(dir)));
}

// Every package ends in its seal; the launcher steps over it, and over
// bytes someone put after it, as over any bytes behind the trailer.
TEST_F(PackageRun, TheSealAndBytesAfterItAreSteppedOver) {
  build("probe %argv%");
  // Without a seal in the file the loop below would pass and prove nothing.
  ASSERT_GT(seal_length(read_file(package)), 0u);
  // The first pass writes the package back unchanged, the second with nine more bytes behind the
  // seal.
  for (const std::string& after : {std::string(), std::string("appended\n")}) {
    write_file(package, read_file(package) + after, 0755);
    ProcessResult result = run({"a b"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.substr(0, 20), "probe: 1 args\n<a b>\n");
  }
}

TEST_F(PackageRun, NoArgumentsGiveAnEmptyArgumentText) {
  build("probe %argv%");
  // A status other than zero shows that the staging directory is removed after a failing command
  // too.
  ProcessResult result = run({}, with_env("PROBE_EXIT", "7"));
  EXPECT_EQ(result.status, 7);
  EXPECT_EQ(result.out.substr(0, 14), "probe: 0 args\n");
  EXPECT_FALSE(path_exists(parent_of(probe_dir(result))));
}

TEST_F(PackageRun, ShippedTemplateWithAwkwardDirectories) {
  build(kShippedTemplate);
  // Quotes, blanks, a dollar sign and backquotes in both paths make sure that substituted
  // directories are quoted as carefully as arguments.
  std::string caller_dir = caller / "op's \"dir\" $x `y`";
  mkdir(caller_dir.c_str(), 0755);
  std::string staging = scratch / "stage 'q' \"$z\"";
  mkdir(staging.c_str(), 0755);
  ProcessResult result =
      run({"--sfx-extract-dir", staging, "--dev", "X", "-y"}, in_dir(caller_dir));
  std::string extraction_dir = staging + "/pkg-dir";
  // Nine arguments: four from the start of the template, two from %current-dir% and the three
  // caller's words the launcher did not keep for itself. The caller's directory arrives with a
  // slash and a blank appended, inside the same argument.
  EXPECT_EQ(result.out, "rudorovadurer: 9 args\n"
                        "<-u>\n<--log-on-update>\n<--ssl-certificate>\n"
                        "<" + extraction_dir + "/ca-bundle.crt>\n"
                        "<--current-dir>\n<" + caller_dir + "/ >\n"
                        "<--dev>\n<X>\n<-y>\n"
                        "pwd=" + extraction_dir + "\n"
                        "TEMP=" + staging + "\n");
  EXPECT_EQ(result.status, 0);
  // A directory the user named is emptied of pkg-dir but not removed.
  EXPECT_EQ(list_dir(staging), std::vector<std::string>{});
}

TEST_F(PackageRun, RootAsCallersDirectory) {
  build("probe %current-dir%");
  ProcessResult result = run({}, in_dir("/"));
  // The slash is appended even to the root, so "/" arrives as "// " with its blank.
  EXPECT_EQ(result.out.substr(0, 40), "probe: 2 args\n<--current-dir>\n<// >\npwd=");
}

TEST_F(PackageRun, ExitStatusPassesThrough) {
  build("probe", "probe extra");
  // 255 is the largest status a process can report. Both values are failures, so the extra tool
  // must not be announced either.
  for (int code : {3, 255}) {
    ProcessResult result = run({}, with_env("PROBE_EXIT", std::to_string(code)));
    EXPECT_EQ(result.status, code);
    EXPECT_EQ(result.out.find("Executing"), std::string::npos);
  }
}

TEST_F(PackageRun, ExtraToolRunsOnlyAfterSuccessWithoutQueryOptions) {
  // %device% turns into -d and the value given with --dev, quoted anew for the shell.
  build("probe %argv%", "probe extra %device%");
  ProcessResult result = run({"--dev", "a b'$`"});
  std::string dir = probe_dir(result);
  // The launcher's own line has to stand between the two probe outputs, so it must be written out
  // before the second command starts. The quote in the value is closed, escaped and reopened: a
  // b'$` is shown as 'a b'\''$`'. The equal pwd lines show that cleanup waits for the extra tool.
  EXPECT_EQ(result.out, "probe: 2 args\n<--dev>\n<a b'$`>\n"
                        "pwd=" + dir + "\nTEMP=/tmp\n"
                        "\n-I- Executing cmd : probe extra -d 'a b'\\''$`'\n"
                        "probe: 3 args\n<extra>\n<-d>\n<a b'$`>\n"
                        "pwd=" + dir + "\nTEMP=/tmp\n");
  EXPECT_EQ(result.status, 0);

  // The probe succeeds with each of these, so it is the option alone that holds the extra tool
  // back.
  for (const char* option : {"-v", "--version", "--query", "--no", "--online-query-psid"}) {
    ProcessResult quiet = run({option});
    EXPECT_EQ(quiet.out.find("Executing"), std::string::npos) << option;
    EXPECT_EQ(quiet.status, 0);
  }
}

TEST_F(PackageRun, ExtraToolResultBecomesTheExitStatus) {
  // The text goes to a shell, so "exit 2" sets the status although the probe before it returns 0.
  build("probe", "probe extra; exit 2");
  ProcessResult result = run({});
  EXPECT_NE(result.out.find("\n-I- Executing cmd : probe extra; exit 2\n"), std::string::npos);
  EXPECT_EQ(result.status, 2);
}

TEST_F(PackageRun, HelpFollowsTheCommandAndVersionComesBefore) {
  build("probe %argv%", "probe extra");
  ProcessResult help = run({"-h"});
  std::string dir = probe_dir(help);
  // The exact comparison also shows that -h keeps the extra tool from running.
  EXPECT_EQ(help.out, "probe: 1 args\n<-h>\npwd=" + dir + "\nTEMP=/tmp\n" + kOptionsSection);
  EXPECT_EQ(help.status, 0);

  ProcessResult both = run({"-h", "-v"});
  dir = probe_dir(both);
  // Only the first 20 characters of this line are pinned; the rest is taken as printed and reused
  // in the full comparison.
  std::string version_line = both.out.substr(0, both.out.find('\n') + 1);
  EXPECT_EQ(version_line.substr(0, 20), "Lodrin 1.0, kez 1.0.");
  // With -v beside -h the options section is left out and the command still gets both words.
  EXPECT_EQ(both.out, version_line + "probe: 2 args\n<-h>\n<-v>\npwd=" + dir + "\nTEMP=/tmp\n");
}

TEST_F(PackageRun, ShellKilledBySignalIsAFailureAndStillCleansUp) {
  // $$ is the shell that runs the command, so the signal strikes it after the probe has finished.
  // The status is 128 plus the signal number: 143 for TERM (15), 130 for INT (2).
  build("probe; kill -TERM $$", "probe extra");
  ProcessResult result = run({});
  EXPECT_EQ(result.status, 143);
  EXPECT_EQ(result.out.find("Executing"), std::string::npos);
  EXPECT_FALSE(path_exists(parent_of(probe_dir(result))));

  build("probe; kill -INT $$");
  EXPECT_EQ(run({}).status, 130);
}

TEST_F(PackageRun, ExtractOnlyKeepsTheFilesAndRunsNothing) {
  build("probe %argv%");
  std::string target = scratch / "target";
  mkdir(target.c_str(), 0755);
  ProcessResult result = run({"--sfx-extract-dir", target, "--sfx-extract-only"});
  EXPECT_EQ(result.out, "Extracting to " + target + "/pkg-dir ... Done\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(list_tree(target), (std::vector<std::string>{"pkg-dir/", "pkg-dir/ca-bundle.crt",
                                                         "pkg-dir/probe",
                                                         "pkg-dir/rudorovadurer"}));
  EXPECT_EQ(read_file(target + "/pkg-dir/probe"), kProbeScript);
}

TEST_F(PackageRun, ExtractOnlyIsHandedToACommandThatTakesIt) {
  // With --no_extract_list in the template the launcher runs the command instead of only
  // extracting. It passes --sfx-extract-only on behind the caller's words, so -x comes first, and
  // cleans up as in a normal run.
  build("probe --no_extract_list %argv%");
  std::string target = scratch / "target";
  mkdir(target.c_str(), 0755);
  ProcessResult result = run({"--sfx-extract-dir", target, "--sfx-extract-only", "-x"});
  std::string dir = target + "/pkg-dir";
  EXPECT_EQ(result.out, "probe: 3 args\n<--no_extract_list>\n<-x>\n<--sfx-extract-only>\n"
                        "pwd=" + dir + "\nTEMP=" + target + "\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(list_dir(target), std::vector<std::string>{});
}

// The launcher opens only what it wrote: an archive that another user
// planted beside archive.zip in a shared staging directory is never run,
// however the attachment fails.
TEST_F(PackageRun, AttachmentThatIsNoArchiveFailsWhateverLiesBesideIt) {
  std::string payload = scratch / "payload";
  mkdir(payload.c_str(), 0755);
  write_file(payload + "/probe", kProbeScript, 0755);
  std::string shared = scratch / "shared";
  mkdir(shared.c_str(), 0755);
  // mkdir trims its mode by the umask, so the open mode with the sticky bit, as /tmp has it, is
  // set separately.
  chmod(shared.c_str(), 01777);
  std::string planted = shared + "/archive.zip.zip";
  zip_directory(payload, planted);
  // Only root can give a file away; for other users the planted archive stays their own and the
  // rest of the test still holds.
  if (getuid() == 0) {
    ASSERT_EQ(chown(planted.c_str(), kNobodyId, kNobodyId), 0);
  }
  const std::string planted_bytes = read_file(planted);
  write_file(scratch / "not-a-zip", "no archive here\n");
  PackageContents contents;
  contents.archive_path = scratch / "not-a-zip";
  contents.command_template = "probe %argv%";
  make_package(contents, package);
  ProcessResult result = run({"--sfx-extract-dir", shared, "x"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "-E- No valid attachment found\n");
  EXPECT_EQ(result.status, 252);
  // The launcher removes what it made in the shared directory and leaves the file it did not make,
  // with its bytes unchanged.
  EXPECT_EQ(list_dir(shared), std::vector<std::string>{"archive.zip.zip"});
  EXPECT_EQ(read_file(planted), planted_bytes);
}

TEST_F(PackageRun, RelativeExtractDirGivesAnAbsoluteTemp) {
  build("probe");
  mkdir((caller / "rel").c_str(), 0755);
  symlink("rel", (caller / "link").c_str());
  char resolved[4096];
  // The temporary directory may itself lie behind a symbolic link, so the expected path is
  // resolved before it is compared.
  ASSERT_NE(realpath(caller.path().c_str(), resolved), nullptr);
  ProcessResult result = run({"--sfx-extract-dir", "link"});
  std::string absolute = std::string(resolved) + "/rel";
  // The relative name is made absolute and the link followed: "link" is reported as .../rel.
  EXPECT_EQ(probe_dir(result), absolute + "/pkg-dir");
  EXPECT_NE(result.out.find("TEMP=" + absolute + "\n"), std::string::npos);
  EXPECT_EQ(list_dir(caller / "rel"), std::vector<std::string>{});
}

TEST_F(PackageRun, RemovedCallersDirectoryEndsWithOne) {
  build("probe");
  std::string doomed = caller / "doomed";
  mkdir(doomed.c_str(), 0755);
  // The directory is both the working directory and the one the probe removes. The launcher then
  // cannot go back to it, which turns the probe's success into status 1, yet staging is still
  // cleaned up.
  ProcessResult result = run({}, with_env("PROBE_RMDIR", doomed, doomed));
  EXPECT_EQ(result.err, "-E- Failed to change directory.\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(path_exists(parent_of(probe_dir(result))));
}

// Sfxter directories owned by nobody, as a private staging directory of an
// unprivileged run is.
std::vector<std::string> staging_directories_of_nobody() {
  std::vector<std::string> found;
  for (const std::string& name : list_dir("/tmp")) {
    struct stat info;
    // lstat keeps a link from being judged by its target, and an entry that vanished since the
    // listing is passed over.
    if (name.rfind("sfxter_", 0) != 0 || lstat(("/tmp/" + name).c_str(), &info) != 0) continue;
    if (info.st_uid == kNobodyId) found.push_back(name);
  }
  return found;
}

// With umask 0177 the extraction directory is made without search
// permission, so an unprivileged user cannot enter it: the run says so and
// why, cleans up and ends with 255.
TEST_F(PackageRun, UnenterableExtractionDirectoryIsCleanedUpBeforeExiting) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to drop to nobody";
  build("probe");
  // The unprivileged user has to pass through these directories to reach the package and its
  // working directory.
  chmod(scratch.path().c_str(), 0755);
  chmod(caller.path().c_str(), 0755);
  std::string shared = scratch / "shared";
  mkdir(shared.c_str(), 0777);
  chmod(shared.c_str(), 0777);
  ProcessOptions nobody;
  // 0777 without 0177 leaves 0600, which has no search bit. Root is not held back by that, hence
  // the change of user.
  nobody.umask = 0177;
  nobody.as_nobody = true;

  ProcessResult named = run({"--sfx-extract-dir", shared}, nobody);
  EXPECT_EQ(named.out, "Error changing into " + shared + "/pkg-dir, aborting\n");
  EXPECT_EQ(named.err, "-E- Failed to enter " + shared + "/pkg-dir: Permission denied\n");
  EXPECT_EQ(named.status, 255);
  EXPECT_EQ(list_dir(shared), std::vector<std::string>{});

  // A private directory gets the same mask, so already the extraction
  // directory cannot be made in it; it goes whole all the same.
  std::vector<std::string> before = staging_directories_of_nobody();
  ProcessResult private_run = run({}, nobody);
  EXPECT_EQ(private_run.out, "");
  EXPECT_EQ(private_run.err.rfind("-E- Failed to create directory /tmp/sfxter_", 0), 0u)
      << private_run.err;
  EXPECT_EQ(private_run.status, 252);
  // Compared with the list taken before, so that directories left by other runs do not count.
  EXPECT_EQ(staging_directories_of_nobody(), before);
}

TEST_F(PackageRun, UnusableExtractDirShowsTheOptions) {
  build("probe");
  ProcessResult result = run({"--sfx-extract-dir", "/nonexistent", "-v"});
  EXPECT_EQ(result.err, "-E- Failed to access directory /nonexistent: No such file or directory\n");
  // The advice and the options come first; the version line asked for with -v still follows,
  // though the run fails.
  std::string head = std::string("-I- Please consider using the following options:\n") +
                     kOptionsSection;
  EXPECT_EQ(result.out.substr(0, head.size()), head);
  EXPECT_EQ(result.out.substr(head.size(), 11), "Lodrin 1.0,");
  EXPECT_EQ(result.status, 252);
}

TEST_F(PackageRun, CallersDirectoryTooLongForTheLauncher) {
  build("probe");
  std::string deep = caller.path();
  // Each step adds 101 characters, so the path ends between 1100 and 1200: too long for the
  // launcher, but within the system's limits for a single name and a whole path, so the test
  // itself can create and enter it.
  while (deep.size() < 1100) {
    deep += "/" + std::string(100, 'd');
    mkdir(deep.c_str(), 0755);
  }
  ProcessResult result = run({}, in_dir(deep));
  EXPECT_EQ(result.err, "-E- Failed to get CWD.");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 252);
}

TEST_F(PackageRun, RejectedCommandLineCreatesNothing) {
  build("probe");
  ProcessResult result = run({"--sfx-extract-only"});
  EXPECT_EQ(result.err,
            "-E- --sfx-extract-only option must be used in conjunction with --sfx-extract-dir "
            "option\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 252);
  EXPECT_EQ(list_dir(caller.path()), std::vector<std::string>{});
}

// A mistyped launcher option would otherwise reach the tool, which runs
// with it: -sfx-check would run the package instead of checking it.
TEST_F(PackageRun, NearMissLauncherWordsCreateNothingAndRunNothing) {
  build("probe %argv%");
  // The second part is the hint expected in the message; it is empty where no known option is
  // close enough. For -sfx-extract-dir=x the hint names the option without its value.
  const std::pair<const char*, const char*> cases[] = {
      {"-sfx-check", "did you mean --sfx-check? "},
      {"--sfx_check", "did you mean --sfx-check? "},
      {"--SFX-CHECK", "did you mean --sfx-check? "},
      {"--sfx-chek", "did you mean --sfx-check? "},
      {"-sfx-extract-dir=x", "did you mean --sfx-extract-dir? "},
      {"--Sfx_bogus", ""},
  };
  std::string staging = scratch / "staging";
  mkdir(staging.c_str(), 0755);
  for (const auto& [word, hint] : cases) {
    // The word is tried first and last, so its place does not matter. The second form also names a
    // usable staging directory, which must stay untouched.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{word, "-u"},
          std::vector<std::string>{"--sfx-extract-dir", staging, "-u", word}}) {
      SCOPED_TRACE(args.back());
      ProcessResult result = run(args);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, std::string("-E- Unknown launcher option ") + word + "; " + hint +
                                "--sfx-help lists them\n");
      EXPECT_EQ(result.status, 252);
      EXPECT_EQ(list_dir(staging), std::vector<std::string>{});
      EXPECT_EQ(list_dir(caller.path()), std::vector<std::string>{});
    }
  }
  // What only looks like one still goes to the command.
  ProcessResult passed = run({"--sfx", "sfx-check", "--sfxcheck", "--sfx-extract-dir=" + staging});
  // None of these three has both the leading dashes and a separator after "sfx". The
  // --sfx-extract-dir= form is a real option and is taken out, which leaves three arguments of
  // four.
  EXPECT_EQ(passed.status, 0) << passed.err;
  EXPECT_EQ(passed.out.substr(0, passed.out.find("pwd=")),
            "probe: 3 args\n<--sfx>\n<sfx-check>\n<--sfxcheck>\n");
  EXPECT_EQ(probe_dir(passed), staging + "/pkg-dir");
}

}  // namespace

namespace {

// Runs the package with no command-line words at all, stdout to a file.
int run_without_words(const std::string& package, const std::string& cwd,
                      const std::string& out_path) {
  // The child inherits any buffered output, and freopen would write it out a second time.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    FILE* out = std::freopen(out_path.c_str(), "w", stdout);
    // _exit ends the child without running the test program's exit handlers; 126 and 127 tell a
    // failed setup from a failed start.
    if (out == nullptr || chdir(cwd.c_str()) != 0) _exit(126);
    // PackageRun::run always supplies the package path as word zero, so a list with none needs its
    // own fork and execve.
    char* const no_words[] = {nullptr};
    execve(package.c_str(), no_words, environ);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(PackageRun, StartedWithoutAnyWordsStillRuns) {
  build("probe %argv%");
  std::string out_path = scratch / "out";
  EXPECT_EQ(run_without_words(package, caller.path(), out_path), 0);
  std::string out = read_file(out_path);
  EXPECT_EQ(out.substr(0, 14), "probe: 0 args\n");
  // Whether the kernel hands over no words or an empty first word, the
  // package runs from a directory of the staging directory.
  std::string dir = out.substr(out.find("pwd=") + 4);
  dir = dir.substr(0, dir.find('\n'));
  std::string name = dir.substr(dir.rfind('/') + 1);
  // The name comes from the first word, so an empty one leaves only "-dir".
  EXPECT_TRUE(name == "-dir" || name == "pkg-dir") << name;
}

}  // namespace
