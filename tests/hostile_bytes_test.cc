// One set of hostile names, a hostile command and a hostile package file
// name through every output that shows them: a run, --sfx-info, --sfx-list,
// --sfx-check, the generator's --inspect and --verify, and the progress
// line. No output may hold a byte that moves a terminal: nothing but
// printable text, valid UTF-8 and line ends.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/printable_text.h"
#include "tests/test_support.h"
#include "tests/zip_fixtures.h"

namespace {

// Carriage return and erase-line, hide, a C1 CSI raw and as UTF-8, DEL,
// BEL, and a title-setting OSC: each would fake or hide a line.
const char kEraseAndFake[] = "n\r\x1b[2Kchecked 3 entries: 0 problems\x1b[8m";
const char kRawCsi[] = "\x9b" "2Jraw";
const char kUtf8Csi[] = "\xc2\x9b" "2Jutf8";
const char kDelAndBell[] = "del\x7f" "bell\x07";
const char kTitle[] = "t\x1b]0;owned\x07";

// The offending byte, or "" when every character is printable or a line end.
std::string first_unsafe(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    if (text[at] == '\n') {
      ++at;
      continue;
    }
    size_t length = printable_character_length(text, at);
    if (length == 0) return printable_text(text.substr(at, 1)) + " at " + std::to_string(at);
    at += length;
  }
  return "";
}

class HostileBytes : public ::testing::Test {
 protected:
  HostileBytes() {
    // "stands in its way" and "replaced by" both name another entry.
    write_zip_fixture(scratch / "hostile.zip",
                      {{"tool", "#!/bin/sh\necho ran\n", 0100755, 0},
                       {kEraseAndFake, "x"},
                       {std::string(kEraseAndFake) + "/inner", "y"},
                       {kRawCsi, "a"},
                       {kRawCsi, "b"},
                       {kUtf8Csi, "c"},
                       {kDelAndBell, "d"},
                       {"caf\xc3\xa9.txt", "e"}});
    PackageContents contents;
    contents.archive_path = scratch / "hostile.zip";
    contents.command_template = std::string("tool %argv%; echo ") + kEraseAndFake;
    package = scratch / (std::string("pkg") + kTitle + ".bin");
    make_package(contents, package);
  }

  void expect_safe(const char* path, const ProcessResult& result) {
    SCOPED_TRACE(path);
    EXPECT_EQ(first_unsafe(result.out), "") << printable_text(result.out);
    EXPECT_EQ(first_unsafe(result.err), "") << printable_text(result.err);
  }

  TempDir scratch;
  std::string package;
};

TEST_F(HostileBytes, NoOutputShowsThemRaw) {
  TempDir caller;
  ProcessOptions in_caller;
  in_caller.cwd = caller.path();
  ProcessResult ran = run_process({package}, in_caller);
  ProcessResult shown = run_process({package, "--sfx-info", "--sfx-list"});
  ProcessResult self_checked = run_process({package, "--sfx-check"});
  ProcessResult inspected = run_process({kGeneratorBinary, "--inspect", package});
  ProcessResult verified = run_process({kGeneratorBinary, "--verify", package});
  expect_safe("run", ran);
  expect_safe("--sfx-info and --sfx-list", shown);
  expect_safe("--sfx-check", self_checked);
  expect_safe("--inspect", inspected);
  expect_safe("--verify", verified);
  // And they agree: the entry another stands in fails the run, and every
  // view says so.
  EXPECT_EQ(ran.status, 252);
  EXPECT_EQ(ran.out.find("ran\n"), std::string::npos);
  EXPECT_EQ(inspected.out, shown.out);
  EXPECT_EQ(self_checked.status, 252);
  EXPECT_NE(verified.status, 0);
  for (size_t at = 0, end; (end = self_checked.out.find('\n', at)) != std::string::npos;
       at = end + 1) {
    std::string line = self_checked.out.substr(at, end - at);
    if (line.rfind("checked ", 0) == 0) continue;
    EXPECT_NE(("\n" + verified.out).find("\n" + line + "\n"), std::string::npos) << line;
  }

  // UTF-8 reads as it is.
  ProcessResult listed = run_process({package, "--sfx-list"});
  EXPECT_NE(listed.out.find("caf\xc3\xa9.txt"), std::string::npos) << listed.out;
  // The other entry's name in a verdict is escaped as the entry's own.
  ProcessResult checked = run_process({package, "--sfx-check"});
  EXPECT_NE(checked.out.find("stands in its way"), std::string::npos) << checked.out;
  EXPECT_NE(checked.out.find("replaced by entry '\\x9b2Jraw'"), std::string::npos)
      << checked.out;
}

// The extra tool command is shown before it runs.
TEST_F(HostileBytes, TheExtraToolCommandIsShownEscaped) {
  write_zip_fixture(scratch / "plain.zip", {{"tool", "#!/bin/sh\nexit 0\n", 0100755, 0}});
  PackageContents contents;
  contents.archive_path = scratch / "plain.zip";
  contents.command_template = "./tool %argv%";
  contents.has_extra_tool = true;
  contents.extra_tool_command = std::string("./tool ") + kEraseAndFake;
  make_package(contents, scratch / "extra.bin");
  TempDir caller;
  ProcessOptions in_caller;
  in_caller.cwd = caller.path();
  ProcessResult ran = run_process({scratch / "extra.bin"}, in_caller);
  EXPECT_EQ(ran.status, 0) << ran.err;
  expect_safe("extra tool command", ran);
  EXPECT_NE(ran.out.find("-I- Executing cmd : ./tool n\\x0d\\x1b[2K"), std::string::npos)
      << printable_text(ran.out);
}

// The progress line names the package file on every redraw.
TEST_F(HostileBytes, TheProgressLineShowsThePackageNameEscaped) {
  write_file(scratch / "terminal.py", kTerminalScript);
  ProcessOptions options;
  options.set_env = {{"OUT", scratch / "out"}, {"LODRIN_PROGRESS_AFTER_MS", "0"}};
  ProcessResult shown =
      run_process({"/usr/bin/python3", scratch / "terminal.py", package}, options);
  EXPECT_NE(shown.out.find("Unpacking pkgt\\x1b]0;owned\\x07.bin: "), std::string::npos)
      << printable_text(shown.out);
  EXPECT_EQ(shown.out.find("\x1b]0;"), std::string::npos) << printable_text(shown.out);
}

}  // namespace
