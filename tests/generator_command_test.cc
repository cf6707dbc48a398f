// The stored commands checked against the attachment while the package is
// made, and again by --verify: a first word that names no program in it is
// refused, and so is a %word% that is no placeholder, unless the maker
// allows it; a placeholder the command does not expand, or a command
// without %argv%, is named.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tests/zip_fixtures.h"
#include "tools/package_writer.h"

namespace {

// Serves both as a runnable tool and as the content of an entry that records no mode, so those two
// differ only in name and mode.
const char kTool[] = "#!/bin/sh\necho tool \"$@\"\n";
// The link entry is named every time, before the commands' findings.
const std::string kLinkWarning =
    "vevo_daver_adu: warning: entry lib/link: a symbolic link, which the launcher writes as a "
    "plain file holding the link's target\n";

// Each test starts from one archive that holds a runnable tool beside entries that must not pass
// for one: a directory, plain data, a file without a mode and a symbolic link. make() runs the
// generator on it and hands back the exit status and messages. The generator's messages are
// compared in full, so their wording and the order of the lines are part of what is checked.
class StoredCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The third field is the Unix mode with its file type bits: 040755 is a directory, 0100755 an
    // executable file, 0100644 a file without execute permission, 0120777 a symbolic link. Zero
    // leaves nomode without any permission to run, although its content is the tool's.
    write_zip_fixture(zip, {{"bin/", "", 040755, 0},
                            {"bin/tool", kTool, 0100755},
                            {"data.txt", "data\n", 0100644},
                            {"nomode", kTool, 0},
                            {"lib/link", "tool", 0120777}});
  }

  // A null extra_tool leaves the option out altogether, which is different from passing an empty
  // command. The further options go last.
  ProcessResult make(const std::string& command, const std::string* extra_tool = nullptr,
                     const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv = {kGeneratorBinary, "--launcher", kLodrinBinary,
                                     "--attach",       zip,           "--command",
                                     command,          "--output",    package};
    if (extra_tool != nullptr) argv.insert(argv.end(), {"--extra-tool-command", *extra_tool});
    argv.insert(argv.end(), options.begin(), options.end());
    return run_process(argv);
  }

  TempDir scratch;
  std::string zip = scratch / "payload.zip";
  // Kept apart from scratch, which holds the archive, so that an empty listing proves a refused
  // run left nothing.
  TempDir output_dir;
  std::string package = output_dir / "pkg.bin";
};

std::string not_executable(const std::string& what, const std::string& word) {
  return "vevo_daver_adu: " + what + "'s first word '" + word +
         "' is not an executable file in the attached directory\n";
}

const std::string kWarning = "vevo_daver_adu: warning: ";
const std::string kNoArguments =
    kWarning + "the command holds no %argv%: the arguments given to the package never reach it\n";

// Gives the warning expected after a refusal of the first word, since for an archive the generator
// reports a missing %argv% even then.
std::string arguments_warning(const std::string& command) {
  return command.find("%argv%") == std::string::npos ? kNoArguments : "";
}

TEST_F(StoredCommand, AFirstWordNamingNoProgramInTheAttachmentIsRefused) {
  // The word ends at the first space: "/bin/sh bin/tool" is judged by /bin/sh, which is a program
  // of the machine and not of the attachment, and " bin/tool" by an empty word. A directory fails
  // with or without its slash, and a link fails because the launcher writes it as a plain file.
  for (const std::string command : {"nosuchtool %argv%", "/bin/sh bin/tool", "data.txt",
                                     "bin", "bin/", "lib/link", "nomode", "", " bin/tool"}) {
    SCOPED_TRACE(command);
    ProcessResult result = make(command);
    EXPECT_EQ(result.status, 1);
    // Without a space find gives npos and substr the whole command. For " bin/tool" the space is
    // at 0, so the expected word is empty.
    EXPECT_EQ(result.err, kLinkWarning +
                              not_executable("the command", command.substr(0, command.find(' '))) +
                              arguments_warning(command));
    EXPECT_EQ(list_dir(output_dir.path()), std::vector<std::string>{});
  }
  // The main command is sound and holds %argv%, so the one complaint besides the link's must be
  // about the extra tool.
  const std::string extra = "nosuch %device%";
  ProcessResult result = make("bin/tool %argv%", &extra);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, kLinkWarning + not_executable("the extra tool command", "nosuch"));
}

// From a directory the same refusals come before anything is compressed;
// a link counts as what it leads to, as it is stored.
TEST_F(StoredCommand, ADirectorysFirstWordIsCheckedBeforeZipping) {
  std::string tree = scratch / "tree";
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  write_file(tree + "/tool", kTool, 0755);
  write_file(tree + "/data.txt", "data\n", 0644);
  ASSERT_EQ(symlink("tool", (tree + "/current").c_str()), 0);
  auto make_from_tree = [&](const std::string& command) {
    return run_process({kGeneratorBinary, "--launcher", kLodrinBinary, "--attach", tree,
                        "--command", command, "--output", package});
  };
  for (const std::string command : {"nosuchtool", "data.txt", "/bin/sh tool", "."}) {
    SCOPED_TRACE(command);
    ProcessResult result = make_from_tree(command);
    EXPECT_EQ(result.status, 1);
    // Unlike for an archive, the missing %argv% is not reported along with the refusal, which is
    // the only line.
    EXPECT_EQ(result.err, not_executable("the command", command.substr(0, command.find(' '))));
    EXPECT_EQ(list_dir(output_dir.path()), std::vector<std::string>{});
  }
  // The link is stored as the tool it leads to, so it can be the first word, and no link warning
  // appears.
  ProcessResult made = make_from_tree("current %argv%");
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "");
}

TEST_F(StoredCommand, PlaceholdersAndWordsThatCannotBeCheckedAreNamed) {
  struct Case {
    std::string command;
    std::string extra_tool;  // none when empty
    std::string warnings;
  };
  // The first command shows that "./" and a doubled slash still lead to bin/tool. In the last two
  // the first word has quotes, a dollar sign or an asterisk, which a shell would resolve, so it
  // cannot be looked up among the entries as it stands and draws a warning rather than a refusal.
  const std::vector<Case> cases = {
      {"./bin//tool %argv% %current-dir% %ca-bundle.crt%", "bin/tool -d %device%", ""},
      // Too short to be taken for a placeholder, open or closed.
      {"bin/tool %ab% 100% +%Y-%m-%d %-10s %argv%", "", ""},
      // Only the command takes the package's arguments.
      {"bin/tool", "bin/tool extra", kNoArguments},
      {"bin/tool %argv%%argv%", "", ""},
      {"bin/tool %device% %argv%", "",
       kWarning + "the command holds %device%, which only the extra tool command expands; it is "
                  "passed on as it is\n"},
      {"bin/tool %argv%", "bin/tool %argv%",
       kWarning + "the extra tool command holds %argv%, which only the command expands; it is "
                  "passed on as it is\n"},
      {"\"$TOOL\" %argv%", "", kWarning + "cannot check the command's first word '\"$TOOL\"'\n"},
      {"bin/t*l", "", kWarning + "cannot check the command's first word 'bin/t*l'\n" + kNoArguments},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ProcessResult result = make(c.command, c.extra_tool.empty() ? nullptr : &c.extra_tool);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, kLinkWarning + c.warnings);
  }
}

// A %word% that is no placeholder reaches the tool as text, in place of
// the arguments or the directory it was meant to be. The generator refuses
// it before anything is zipped, naming the placeholder meant; allowed, it
// is a warning, and one that --verify gives too without failing.
TEST_F(StoredCommand, PlaceholderMistakesAreRefusedUnlessAllowed) {
  struct Case {
    std::string command;
    std::string extra_tool;  // none when empty
    std::string refusals;    // the lines before the last one
    std::string warnings;    // with --allow-unknown-placeholders
  };
  const std::string refusal = "vevo_daver_adu: ";
  // A placeholder is suggested despite a difference in case, as for %ARGV%, an underscore for a
  // hyphen, or two swapped letters, as in %arvg%; %dev% is too far from %device% and gets the list
  // instead. The repeated %args% is named once. Where no exact %argv% remains in the command, the
  // allowed run also warns that the arguments never arrive.
  const std::vector<Case> cases = {
      {"bin/tool %ARGV%", "",
       refusal + "the command holds %ARGV%, which is no placeholder; did you mean %argv%?\n",
       kWarning + "the command holds %ARGV%, which is no placeholder and is passed on as it is; "
                  "did you mean %argv%?\n" + kNoArguments},
      {"bin/tool %argv", "",
       refusal + "the command holds %argv with no closing %; did you mean %argv%?\n",
       kWarning + "the command holds %argv with no closing %, which is passed on as it is; did "
                  "you mean %argv%?\n" + kNoArguments},
      {"bin/tool %current_dir% %argv%", "",
       refusal + "the command holds %current_dir%, which is no placeholder; did you mean "
                 "%current-dir%?\n",
       kWarning + "the command holds %current_dir%, which is no placeholder and is passed on as "
                  "it is; did you mean %current-dir%?\n"},
      {"bin/tool %arvg%", "",
       refusal + "the command holds %arvg%, which is no placeholder; did you mean %argv%?\n",
       kWarning + "the command holds %arvg%, which is no placeholder and is passed on as it is; "
                  "did you mean %argv%?\n" + kNoArguments},
      {"bin/tool %Ca-Bundle.crt% %args% %args% %argv%", "",
       refusal + "the command holds %Ca-Bundle.crt%, which is no placeholder; did you mean "
                 "%ca-bundle.crt%?\n" +
           refusal + "the command holds %args%, which is no placeholder; did you mean %argv%?\n",
       kWarning + "the command holds %Ca-Bundle.crt%, which is no placeholder and is passed on "
                  "as it is; did you mean %ca-bundle.crt%?\n" +
           kWarning + "the command holds %args%, which is no placeholder and is passed on as it "
                      "is; did you mean %argv%?\n"},
      // Nothing near: every placeholder of the command is named.
      {"bin/tool %HOME% %argv%", "",
       refusal + "the command holds %HOME%, which is no placeholder (placeholders: %argv%, "
                 "%current-dir%, %ca-bundle.crt%)\n",
       kWarning + "the command holds %HOME%, which is no placeholder and is passed on as it is "
                  "(placeholders: %argv%, %current-dir%, %ca-bundle.crt%)\n"},
      {"bin/tool %argv%", "bin/tool %DEVICE% %dev%",
       refusal + "the extra tool command holds %DEVICE%, which is no placeholder; did you mean "
                 "%device%?\n" +
           refusal + "the extra tool command holds %dev%, which is no placeholder "
                     "(placeholders: %device%)\n",
       kWarning + "the extra tool command holds %DEVICE%, which is no placeholder and is passed "
                  "on as it is; did you mean %device%?\n" +
           kWarning + "the extra tool command holds %dev%, which is no placeholder and is passed "
                      "on as it is (placeholders: %device%)\n"},
      {"bin/tool %argv%", "bin/tool %device",
       refusal + "the extra tool command holds %device with no closing %; did you mean "
                 "%device%?\n",
       kWarning + "the extra tool command holds %device with no closing %, which is passed on "
                  "as it is; did you mean %device%?\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " / " + c.extra_tool);
    // The allowed run of the previous case left a package, which would spoil the empty listing
    // expected after the refusal.
    unlink(package.c_str());
    const std::string* extra_tool = c.extra_tool.empty() ? nullptr : &c.extra_tool;
    ProcessResult refused = make(c.command, extra_tool);
    EXPECT_EQ(refused.status, 1);
    // Each mistake has one refusal line, so the line breaks give the number for the last message:
    // two for %Ca-Bundle.crt% with %args%, which makes it begin "2 texts look like placeholders".
    size_t count = std::count(c.refusals.begin(), c.refusals.end(), '\n');
    // No link warning is expected here, because this refusal comes before the archive's entries
    // are reported on.
    EXPECT_EQ(refused.err,
              c.refusals + "vevo_daver_adu: " +
                  (count == 1 ? std::string("1 text looks like a placeholder but is none")
                              : std::to_string(count) +
                                    " texts look like placeholders but are none") +
                  "; no package written (--allow-unknown-placeholders writes it anyway)\n");
    EXPECT_EQ(list_dir(output_dir.path()), std::vector<std::string>{});

    ProcessResult allowed = make(c.command, extra_tool, {"--allow-unknown-placeholders"});
    EXPECT_EQ(allowed.status, 0) << allowed.err;
    EXPECT_EQ(allowed.err, kLinkWarning + c.warnings);
    ProcessResult verified = run_process({kGeneratorBinary, "--verify", package});
    EXPECT_EQ(verified.status, 0) << verified.out;
    // --verify prints the same warnings without the program name, so each "vevo_daver_adu:
    // warning: " is cut to "warning: ". The search resumes at the replaced text, which no longer
    // matches, so the loop ends.
    std::string lines = c.warnings;
    for (size_t at = 0; (at = lines.find(kWarning, at)) != std::string::npos;) {
      lines.replace(at, kWarning.size(), "warning: ");
    }
    // The lines must appear together and in order; what --verify prints around them is left open.
    EXPECT_NE(verified.out.find(lines), std::string::npos) << verified.out;
  }
}

// Refused before the tree is zipped: no time spent compressing.
TEST_F(StoredCommand, APlaceholderMistakeIsRefusedBeforeAnythingIsRead) {
  // The attached path does not exist. Were it opened first, the error would be about the missing
  // directory.
  ProcessResult result = run_process({kGeneratorBinary, "--launcher", kLodrinBinary, "--attach",
                                      scratch / "absent", "--command", "tool %ARGV%", "--output",
                                      package});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "vevo_daver_adu: the command holds %ARGV%, which is no placeholder; did you mean "
            "%argv%?\nvevo_daver_adu: 1 text looks like a placeholder but is none; no package "
            "written (--allow-unknown-placeholders writes it anyway)\n");
  EXPECT_EQ(list_dir(output_dir.path()), std::vector<std::string>{});
}

// A package made without the generator's checks: --verify finds what the
// run would, before the run.
TEST_F(StoredCommand, VerifyFindsACommandThatCannotRun) {
  PackageContents contents;
  contents.archive_path = zip;
  contents.command_template = "nosuchtool %argv%";
  // The library call takes the contents as given, so a command the generator would refuse gets
  // into a package.
  make_package(contents, package);
  ProcessResult verified = run_process({kGeneratorBinary, "--verify", package});
  EXPECT_EQ(verified.status, 1);
  // Cuts the 16 characters of "vevo_daver_adu: " from the generator's message; --verify puts
  // "problem: " in their place.
  EXPECT_NE(verified.out.find("\nproblem: " +
                              not_executable("the command", "nosuchtool").substr(16)),
            std::string::npos)
      << verified.out;
  // 127 is the status a shell gives for a command it cannot find.
  EXPECT_EQ(run_process({package}).status, 127);

  // A mistaken placeholder does not keep the tool from running, so --verify warns and still ends
  // with 0.
  contents.command_template = "bin/tool %args%";
  make_package(contents, package);
  verified = run_process({kGeneratorBinary, "--verify", package});
  EXPECT_EQ(verified.status, 0) << verified.out;
  EXPECT_NE(verified.out.find("warning: the command holds %args%"), std::string::npos);
}

}  // namespace
