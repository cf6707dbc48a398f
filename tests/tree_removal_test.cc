// Removing what a run made: in the process, never through a link, past
// what cannot be removed, whatever the names.
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "base/memory_lines.h"
#include "launcher/parallel_unlinking.h"
#include "launcher/tree_removal.h"
#include "tests/test_support.h"

namespace {

const std::vector<std::string> kAwkwardNames = {"-rf", "-", " leading blank", "trailing blank ",
                                                "two  blanks", "line\nend", "\n", "tab\there",
                                                "*", "it's \"quoted\" $HOME `id`"};

// A tree with awkward names at every level, and links out of it.
void fill_awkward_tree(const std::string& root, const std::string& outside) {
  mkdir(root.c_str(), 0755);
  for (const std::string& name : kAwkwardNames) {
    mkdir((root + "/" + name).c_str(), 0755);
    write_file(root + "/" + name + "/" + name, "x");
    write_file(root + "/file " + name, "x");
  }
  symlink(outside.c_str(), (root + "/link to outside").c_str());
  symlink((outside + "/kept").c_str(), (root + "/-rf/link to a file outside").c_str());
}

// The awkward tree at scratch/tree_name, and outside/kept that its links
// lead to; returns the outside directory.
std::string make_tree_with_links_out(const TempDir& scratch, const std::string& tree_name) {
  std::string outside = scratch / "outside";
  mkdir(outside.c_str(), 0755);
  write_file(outside + "/kept", "kept");
  fill_awkward_tree(scratch / tree_name, outside);
  return outside;
}

TEST(TreeRemoval, LinksAreRemovedNotFollowedAndAwkwardNamesGo) {
  TempDir scratch;
  std::string tree = scratch / "-tree \n of names";
  std::string outside = make_tree_with_links_out(scratch, "-tree \n of names");

  MemoryLines messages;
  EXPECT_TRUE(remove_directory_tree(tree, messages.file()));
  EXPECT_EQ(messages.take(), "");
  EXPECT_FALSE(path_exists(tree));
  EXPECT_EQ(list_tree(outside), std::vector<std::string>{"kept"});
  EXPECT_EQ(read_file(outside + "/kept"), "kept");
}

// Ahead of the removal, files go on several threads, then the directories
// each thread finds empty; links are unlinked, never followed. Directories
// that another thread was still in stay for the removal.
TEST(TreeRemoval, ParallelUnlinkingLeavesNoFile) {
  TempDir scratch;
  std::string tree = scratch / "tree";
  std::string outside = make_tree_with_links_out(scratch, "tree");
  for (int i = 0; i < 30; ++i) {
    std::string level = "d" + std::to_string(i);
    for (int depth = 0; depth < 3; ++depth, level += "/sub") {
      mkdir((tree + "/" + level).c_str(), 0755);
      for (int f = 0; f < 5; ++f) write_file(tree + "/" + level + "/f" + std::to_string(f), "x");
    }
  }

  unlink_files_in_parallel(tree);
  for (const std::string& left : list_tree(tree)) EXPECT_EQ(left.back(), '/') << left;
  EXPECT_EQ(read_file(outside + "/kept"), "kept");
  MemoryLines messages;
  EXPECT_TRUE(remove_directory_tree(tree, messages.file()));
  EXPECT_EQ(messages.take(), "");
}

// Removes tree in a child process that first takes on what set_up gives it
// (a user, a limit), with its stderr in errors_path; the child's wait
// status: exit 0 removed, 1 not, 2 the set-up failed.
int remove_tree_in_child(const std::string& tree, const std::string& errors_path,
                         const std::function<bool()>& set_up) {
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    if (!std::freopen(errors_path.c_str(), "w", stderr) || !set_up()) _exit(2);
    bool removed = remove_directory_tree(tree, stderr);
    std::fflush(stderr);
    _exit(removed ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  return status;
}

// Like rm -rf, the removal goes on past what it cannot remove and names
// each such path once; the directories holding it stay, unnamed.
TEST(TreeRemoval, GoesOnPastWhatItCannotRemove) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to drop to nobody";
  TempDir scratch;
  chmod(scratch.path().c_str(), 0755);
  std::string tree = scratch / "tree";
  mkdir(tree.c_str(), 0777);
  chmod(tree.c_str(), 0777);
  mkdir((tree + "/locked").c_str(), 0755);
  write_file(tree + "/locked/inner", "x");
  mkdir((tree + "/sealed empty").c_str(), 0);
  write_file(tree + "/a_file", "x");
  write_file(tree + "/z_file", "x");
  std::string errors_path = scratch / "errors";

  int status = remove_tree_in_child(tree, errors_path, [] {
    return setgroups(0, nullptr) == 0 && setgid(kNobodyId) == 0 && setuid(kNobodyId) == 0;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(read_file(errors_path),
            "-E- Failed to remove " + tree + "/locked/inner: Permission denied\n");
  EXPECT_EQ(list_tree(tree), (std::vector<std::string>{"locked/", "locked/inner"}));
}

// A chain of directories below dir, depth levels deep, with a file and an
// empty directory at every level.
void make_chain(const std::string& dir, int depth) {
  run_shell("cd '" + dir + "' && python3 -c \"import os\n"
            "for _ in range(" + std::to_string(depth) + "):\n"
            "    open('f', 'w').close(); os.mkdir('e'); os.mkdir('d'); os.chdir('d')\"");
}

// However deep the tree, the removal holds a few descriptors at a time:
// here it may open 24 in all.
TEST(TreeRemoval, TreesOfAnyDepthGoWithFewDescriptors) {
  MemoryDir scratch;
  std::string tree = scratch / "tree";
  mkdir(tree.c_str(), 0755);
  make_chain(tree, 3000);
  std::string errors_path = scratch / "errors";

  int status = remove_tree_in_child(tree, errors_path, [] {
    struct rlimit few = {24, 24};
    return setrlimit(RLIMIT_NOFILE, &few) == 0;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file(errors_path), "");
  EXPECT_FALSE(path_exists(tree));
}

// A command that leaves a tree 3,000 levels deep, under "ulimit -n 1024";
// /tmp is a tmpfs of its own, as a loaded disk takes long for so many
// directories; the run starts in /, as the test's own directory may lie
// under the /tmp that the tmpfs hides.
TEST(TreeRemoval, ADeepTreeLeftByTheCommandGoes) {
  if (getuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0) {
    GTEST_SKIP() << "needs root and unshare -m";
  }
  MemoryDir scratch;
  std::string payload = scratch / "payload";
  mkdir(payload.c_str(), 0755);
  write_file(payload + "/deepen",
             "#!/bin/sh\npwd\npython3 -c \"import os\nfor _ in range(3000):\n"
             "    os.mkdir('d'); os.chdir('d')\"\n",
             0755);
  PackageContents contents;
  contents.archive_path = zip_directory(payload, scratch / "payload.zip");
  contents.command_template = "deepen";
  std::string package = scratch / "pkg.bin";
  make_package(contents, package);
  std::string named = scratch / "named";
  mkdir(named.c_str(), 0755);
  for (const std::string& options : {std::string(), " --sfx-extract-dir '" + named + "'"}) {
    SCOPED_TRACE(options.empty() ? "private" : "named");
    ProcessResult result = run_process(
        {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
         "mount -t tmpfs tmpfs /tmp && cd / && /usr/bin/prlimit --nofile=1024 '" + package + "'" +
             options + " && ls -A /tmp"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    // The command's working directory, and nothing left in /tmp.
    EXPECT_EQ(result.out, options.empty() ? result.out.substr(0, 18) + "/pkg-dir\n"
                                          : named + "/pkg-dir\n");
    EXPECT_EQ(list_dir(named), std::vector<std::string>{});
  }
}

const char kMakerScript[] =
    "#!/bin/sh\n"
    "/bin/ln -s \"$OUTSIDE\" outside\n"
    "/bin/mkdir -- -rf ' blank' 'new\nline'\n"
    "echo x > '-rf/-f'\n"
    "echo \"$PWD\"\n";

// The clean-up starts nothing: an rm first on PATH is never called, and
// nothing else on PATH is needed.
TEST(TreeRemoval, RunsNeverCallAnRmFromPath) {
  TempDir scratch;
  std::string fake_bin = scratch / "bin";
  mkdir(fake_bin.c_str(), 0755);
  write_file(fake_bin + "/rm", "#!/bin/sh\necho \"$@\" >> '" + (scratch / "rm-called") + "'\n",
             0755);
  std::string outside = scratch / "outside";
  mkdir(outside.c_str(), 0755);
  write_file(outside + "/kept", "kept");
  std::string payload = scratch / "payload";
  mkdir(payload.c_str(), 0755);
  write_file(payload + "/maker", kMakerScript, 0755);
  PackageContents contents;
  contents.archive_path = zip_directory(payload, scratch / "payload.zip");
  contents.command_template = "maker";
  std::string package = scratch / "pkg.bin";
  make_package(contents, package);
  std::string named = scratch / "named";
  mkdir(named.c_str(), 0755);

  ProcessOptions options;
  options.set_env = {{"PATH", fake_bin}, {"OUTSIDE", outside}};
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{package}, {package, "--sfx-extract-dir", named}}) {
    SCOPED_TRACE(words.size() == 1 ? "private" : "named");
    ProcessResult result = run_process(words, options);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    std::string staging = result.out.substr(0, result.out.rfind("/pkg-dir\n"));
    EXPECT_EQ(result.out, staging + "/pkg-dir\n");
    if (words.size() == 1) {
      EXPECT_FALSE(path_exists(staging)) << staging;
    }
    EXPECT_EQ(list_dir(named), std::vector<std::string>{});
    EXPECT_EQ(list_tree(outside), std::vector<std::string>{"kept"});
  }
  EXPECT_FALSE(path_exists(scratch / "rm-called"));
}

}  // namespace
