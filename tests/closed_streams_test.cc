// Runs whose standard streams fail them: a reader that stopped before the
// run began (its pipe closed), stdout closed, stdout on a full device. The
// run ends as it would have with a reader, and leaves nothing behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

// Records its first word, where it runs and what its stdout is; speaks on
// stdout when $SPEAK is set; then records that it went on.
const char kToolScript[] =
    "#!/bin/sh\n"
    "echo \"$1 $(pwd)\" >> \"$MARK\"\n"
    "echo \"$(readlink /proc/$$/fd/1)\" >> \"$MARK\"\n"
    "[ -z \"$SPEAK\" ] || echo spoken\n"
    "echo on >> \"$MARK\"\n";

class ClosedStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string payload = scratch / "payload";
    mkdir(payload.c_str(), 0755);
    write_file(payload + "/tool", kToolScript, 0755);
    PackageContents contents;
    contents.archive_path = zip_directory(payload, scratch / "payload.zip");
    contents.command_template = "tool main";
    contents.has_extra_tool = true;
    contents.extra_tool_command = "tool extra";
    make_package(contents, package);
    options.set_env["MARK"] = scratch / "mark";
  }

  // The lines the tool recorded.
  std::vector<std::string> marks() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(scratch / "mark"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The staging directory of the first command, from where it ran.
  std::string staging_dir() const {
    std::vector<std::string> lines = marks();
    if (lines.empty()) return "";
    std::string dir = lines[0].substr(lines[0].find(' ') + 1);
    return dir.substr(0, dir.rfind('/'));
  }

  TempDir scratch;
  std::string package = scratch / "pkg.bin";
  ProcessOptions options;
};

// A pipe whose reader is gone before the run starts: every write to it fails.
class ReaderlessPipe {
 public:
  ReaderlessPipe() {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    close(ends[0]);
    write_end_ = ends[1];
  }
  ~ReaderlessPipe() { close(write_end_); }
  int write_end() const { return write_end_; }

 private:
  int write_end_ = -1;
};

struct ReaderGoneCase {
  const char* name;
  std::vector<std::string> words;
  bool tool_speaks;
  bool started_with_sigpipe_ignored;
  int status;
  std::vector<std::string> tools_gone_on;  // first words of the tools that got past speaking
};

// The launcher's own lines (the options section, the extra tool's line)
// fail without a word; the tools get SIGPIPE as the launcher got it.
TEST_F(ClosedStreams, AReaderGoneBeforeTheRunChangesNothingButTheWrites) {
  const ReaderGoneCase cases[] = {
      {"help after a silent tool", {"--help"}, false, false, 0, {"main"}},
      {"extra tool announced", {}, false, false, 0, {"main", "extra"}},
      {"tool writing dies of SIGPIPE", {}, true, false, 128 + SIGPIPE, {}},
      {"tool writing with SIGPIPE ignored goes on", {}, true, true, 0, {"main", "extra"}},
  };
  for (const ReaderGoneCase& c : cases) {
    SCOPED_TRACE(c.name);
    unlink((scratch / "mark").c_str());
    ReaderlessPipe pipe;
    ProcessOptions run_options = options;
    run_options.stdout_fd = pipe.write_end();
    if (c.tool_speaks) run_options.set_env["SPEAK"] = "1";
    std::vector<std::string> words = {package};
    if (c.started_with_sigpipe_ignored) {
      words = {"/bin/sh", "-c", "trap '' PIPE; exec \"$0\" \"$@\"", package};
    }
    words.insert(words.end(), c.words.begin(), c.words.end());
    ProcessResult result = run_process(words, run_options);

    EXPECT_EQ(result.status, c.status) << result.err;
    if (!c.started_with_sigpipe_ignored) {
      EXPECT_EQ(result.err, "");
    }
    std::vector<std::string> lines = marks();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1].compare(0, 5, "pipe:"), 0) << lines[1];
    std::vector<std::string> gone_on;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == "on") gone_on.push_back(lines[i - 2].substr(0, lines[i - 2].find(' ')));
    }
    EXPECT_EQ(gone_on, c.tools_gone_on);
    EXPECT_FALSE(path_exists(staging_dir())) << staging_dir();
  }
}

struct StdoutCase {
  const char* name;
  int stdout_fd;
  const char* tool_stdout;
};

// A closed stdout is /dev/null for the run, so that no file the launcher
// opens takes its place; a full one fails each write alone.
TEST_F(ClosedStreams, ClosedOrFullStdoutLeavesTheRunAsItWas) {
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const StdoutCase cases[] = {{"closed", kClosedStdout, "/dev/null"},
                              {"full", full, "/dev/full"}};
  for (const StdoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    unlink((scratch / "mark").c_str());
    ProcessOptions run_options = options;
    run_options.stdout_fd = c.stdout_fd;
    ProcessResult result = run_process({package, "--help"}, run_options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(marks(), (std::vector<std::string>{"main " + staging_dir() + "/pkg-dir",
                                                 c.tool_stdout, "on"}));
    EXPECT_FALSE(path_exists(staging_dir())) << staging_dir();

    // Unpacked and kept, with stdin closed too: the files are the payload's.
    std::string named = scratch / "named";
    mkdir(named.c_str(), 0755);
    result = run_process({package, "--sfx-extract-dir", named, "--sfx-extract-only"}, run_options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(list_tree(named), (std::vector<std::string>{"pkg-dir/", "pkg-dir/tool"}));
    EXPECT_EQ(read_file(named + "/pkg-dir/tool"), kToolScript);
    run_shell("rm -rf '" + named + "'");
  }
  close(full);
}

}  // namespace
