// The stored commands checked against the attachment while the package is
// made, and again by --verify: a first word that names no program in it is
// refused, a %word% that is not expanded there is named.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tests/zip_fixtures.h"
#include "tools/package_writer.h"

namespace {

const char kTool[] = "#!/bin/sh\necho tool \"$@\"\n";
// The link entry is named every time, before the commands' findings.
const std::string kLinkWarning =
    "vevo_daver_adu: warning: entry lib/link: a symbolic link, which the launcher writes as a "
    "plain file holding the link's target\n";

class StoredCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    write_zip_fixture(zip, {{"bin/", "", 040755, 0},
                            {"bin/tool", kTool, 0100755},
                            {"data.txt", "data\n", 0100644},
                            {"nomode", kTool, 0},
                            {"lib/link", "tool", 0120777}});
  }

  ProcessResult make(const std::string& command, const std::string* extra_tool = nullptr) {
    std::vector<std::string> argv = {kGeneratorBinary, "--launcher", kLodrinBinary,
                                     "--attach",       zip,           "--command",
                                     command,          "--output",    package};
    if (extra_tool != nullptr) argv.insert(argv.end(), {"--extra-tool-command", *extra_tool});
    return run_process(argv);
  }

  TempDir scratch;
  std::string zip = scratch / "payload.zip";
  TempDir output_dir;
  std::string package = output_dir / "pkg.bin";
};

std::string not_executable(const std::string& what, const std::string& word) {
  return "vevo_daver_adu: " + what + "'s first word '" + word +
         "' is not an executable file in the attached directory\n";
}

TEST_F(StoredCommand, AFirstWordNamingNoProgramInTheAttachmentIsRefused) {
  for (const std::string command : {"nosuchtool %argv%", "/bin/sh bin/tool", "data.txt",
                                     "bin", "bin/", "lib/link", "nomode", "", " bin/tool"}) {
    SCOPED_TRACE(command);
    ProcessResult result = make(command);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              kLinkWarning + not_executable("the command", command.substr(0, command.find(' '))));
    EXPECT_EQ(list_dir(output_dir.path()), std::vector<std::string>{});
  }
  const std::string extra = "nosuch %device%";
  ProcessResult result = make("bin/tool", &extra);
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
    EXPECT_EQ(result.err, not_executable("the command", command.substr(0, command.find(' '))));
    EXPECT_EQ(list_dir(output_dir.path()), std::vector<std::string>{});
  }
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
  const std::string warning = "vevo_daver_adu: warning: ";
  const std::vector<Case> cases = {
      {"./bin//tool %argv% %current-dir% %ca-bundle.crt%", "bin/tool -d %device%", ""},
      {"bin/tool %ab% 100%", "", ""},
      {"bin/tool %args% %args%", "",
       warning + "the command holds %args%, which is no placeholder and is passed on as it is "
                 "(placeholders: %argv%, %current-dir%, %ca-bundle.crt%)\n"},
      {"bin/tool %device%", "",
       warning + "the command holds %device%, which only the extra tool command expands; it is "
                 "passed on as it is\n"},
      {"bin/tool", "bin/tool %argv% %dev%",
       warning + "the extra tool command holds %argv%, which only the command expands; it is "
                 "passed on as it is\n" +
           warning + "the extra tool command holds %dev%, which is no placeholder and is passed "
                     "on as it is (placeholders: %device%)\n"},
      {"\"$TOOL\" %argv%", "",
       warning + "cannot check the command's first word '\"$TOOL\"'\n"},
      {"bin/t*l", "", warning + "cannot check the command's first word 'bin/t*l'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ProcessResult result = make(c.command, c.extra_tool.empty() ? nullptr : &c.extra_tool);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, kLinkWarning + c.warnings);
  }
}

// A package made without the generator's checks: --verify finds what the
// run would, before the run.
TEST_F(StoredCommand, VerifyFindsACommandThatCannotRun) {
  PackageContents contents;
  contents.archive_path = zip;
  contents.command_template = "nosuchtool %argv%";
  make_package(contents, package);
  ProcessResult verified = run_process({kGeneratorBinary, "--verify", package});
  EXPECT_EQ(verified.status, 1);
  EXPECT_NE(verified.out.find("\nproblem: " +
                              not_executable("the command", "nosuchtool").substr(16)),
            std::string::npos)
      << verified.out;
  EXPECT_EQ(run_process({package}).status, 127);

  contents.command_template = "bin/tool %args%";
  make_package(contents, package);
  verified = run_process({kGeneratorBinary, "--verify", package});
  EXPECT_EQ(verified.status, 0) << verified.out;
  EXPECT_NE(verified.out.find("warning: the command holds %args%"), std::string::npos);
}

}  // namespace
