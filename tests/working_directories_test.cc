/*
 * Checks the directories the launcher works in: choosing a staging directory, making paths
 * absolute, creating the extraction directory afresh and removing a whole tree. The tests work on
 * real files, mostly below a temporary directory, and compare complete error texts, so a changed
 * word or errno fails them. Two tests change state of the whole process, the current directory and
 * PATH, and put it back before they end.
 */
#include "launcher/working_directories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cctype>

#include <gtest/gtest.h>

#include "base/memory_lines.h"
#include "launcher/tree_removal.h"
#include "tests/test_support.h"

namespace {

// What one call gave back: its return value, both output paths and the text it wrote to its
// message stream.
struct StagingOutcome {
  bool chosen;
  std::string base_dir;
  std::string staging_dir;
  std::string errors;
};

// Runs the choice as if the user had named the directory. The given flag is set apart from the
// value, so an empty name still counts as named and does not fall back to a directory under /tmp.
StagingOutcome choose_named(const std::string& dir) {
  LaunchContext context;
  context.extract_dir_given = true;
  context.extract_dir_option = dir;
  StagingOutcome outcome;
  MemoryLines messages;
  outcome.chosen =
      choose_staging_directory(context, outcome.base_dir, outcome.staging_dir, messages.file());
  outcome.errors = messages.take();
  return outcome;
}

TEST(ChooseStagingDirectory, TakesANamedDirectoryAsTyped) {
  TempDir scratch;
  mkdir((scratch / "real").c_str(), 0755);
  symlink("real", (scratch / "link").c_str());
  // A link stays a link, and "/./real/" keeps its dot and trailing slash: the name is checked but
  // not resolved or tidied.
  for (const std::string& dir : {scratch / "real", scratch / "link", scratch.path() + "/./real/"}) {
    StagingOutcome outcome = choose_named(dir);
    EXPECT_TRUE(outcome.chosen);
    EXPECT_EQ(outcome.base_dir, dir);
    EXPECT_EQ(outcome.staging_dir, dir);
    EXPECT_EQ(outcome.errors, "");
  }
}

TEST(ChooseStagingDirectory, RefusesWhatIsNoDirectory) {
  TempDir scratch;
  write_file(scratch / "file", "x");
  // Following this link ends at a name that does not exist, so it has to give the same ENOENT text
  // as a path that is missing outright.
  symlink("missing", (scratch / "dangling").c_str());
  StagingOutcome file = choose_named(scratch / "file");
  EXPECT_FALSE(file.chosen);
  EXPECT_EQ(file.errors, "-E- " + (scratch / "file") + " is not a directory\n");

  // With the empty name the message reads "directory : No such file or directory", as nothing
  // stands between the space and the colon.
  for (const std::string& dir : {scratch / "missing", scratch / "dangling", std::string()}) {
    StagingOutcome missing = choose_named(dir);
    EXPECT_FALSE(missing.chosen);
    EXPECT_EQ(missing.errors,
              "-E- Failed to access directory " + dir + ": No such file or directory\n");
  }
  // The parent here is a plain file, so the lookup fails with ENOTDIR and not with ENOENT.
  StagingOutcome under_file = choose_named(scratch / "file/sub");
  EXPECT_EQ(under_file.errors,
            "-E- Failed to access directory " + (scratch / "file/sub") + ": Not a directory\n");
}

TEST(ChooseStagingDirectory, MakesAPrivateDirectoryUnderTmp) {
  LaunchContext context;
  std::string base_dir, first, second;
  ASSERT_TRUE(choose_staging_directory(context, base_dir, first, stderr));
  // Reuses the base directory the first call filled in; a second directory in the same place must
  // get a name of its own.
  ASSERT_TRUE(make_temp_staging_directory(base_dir, second, stderr));
  EXPECT_EQ(base_dir, "/tmp");
  EXPECT_NE(first, second);
  for (const std::string& dir : {first, second}) {
    // The prefix is 12 characters long and six varying ones follow, which makes the 18 checked
    // below.
    EXPECT_EQ(dir.substr(0, 12), "/tmp/sfxter_");
    EXPECT_EQ(dir.size(), 18u);
    // The loop variable is unsigned because isalnum is undefined for negative char values.
    for (unsigned char c : dir.substr(12)) EXPECT_TRUE(std::isalnum(c)) << dir;
    EXPECT_EQ(file_mode(dir), 0700);
    // These directories lie in /tmp itself, outside any TempDir, so the test removes them. rmdir
    // is enough as they are empty.
    rmdir(dir.c_str());
  }
}

TEST(AbsolutePath, ResolvesRelativePathsOnly) {
  TempDir scratch;
  mkdir((scratch / "real").c_str(), 0755);
  symlink("real", (scratch / "link").c_str());
  // The current directory belongs to the whole process, so it is saved here and restored at the
  // end for the tests that follow.
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(scratch.path().c_str()), 0);
  char resolved_scratch[4096];
  // The temporary directory may itself be reached through a link. The expected paths are built
  // from its resolved form, since a resolved result would differ from the path as TempDir gives
  // it.
  ASSERT_NE(realpath(".", resolved_scratch), nullptr);
  std::string here = resolved_scratch;

  EXPECT_EQ(absolute_path(""), "");
  // An absolute path comes back unchanged, even with ".." and "." in it.
  EXPECT_EQ(absolute_path("/a/../b/./c"), "/a/../b/./c");
  EXPECT_EQ(absolute_path("link"), here + "/real");
  EXPECT_EQ(absolute_path("./real/../link/"), here + "/real");
  // A relative path that cannot be resolved is returned as it was given, not joined to the current
  // directory.
  EXPECT_EQ(absolute_path("missing/x"), "missing/x");
  ASSERT_EQ(chdir(saved), 0);
}

TEST(CreateExtractionDirectory, CreatesItAfresh) {
  TempDir scratch;
  std::string dir = scratch / "pkg-dir";
  EXPECT_TRUE(create_extraction_directory(dir, stderr));
  EXPECT_EQ(list_dir(dir).size(), 0u);

  // Left from an earlier run, with content: emptied.
  mkdir((dir + "/sub").c_str(), 0755);
  // A file inside a subdirectory makes sure the old tree is removed at every level: a plain rmdir
  // would fail on it, and a plain mkdir would find the name taken.
  write_file(dir + "/sub/f", "old");
  EXPECT_TRUE(create_extraction_directory(dir, stderr));
  EXPECT_EQ(list_dir(dir).size(), 0u);

  // A plain file of that name is replaced by the directory.
  std::string file = scratch / "file-dir";
  write_file(file, "x");
  EXPECT_TRUE(create_extraction_directory(file, stderr));
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));

  MemoryLines messages;
  // Just the last part of the path is created; a missing parent is an error.
  EXPECT_FALSE(create_extraction_directory(scratch / "missing/pkg-dir", messages.file()));
  EXPECT_EQ(messages.take(), "-E- Failed to create directory " + (scratch / "missing/pkg-dir") +
                                 ": No such file or directory\n");
}

TEST(RemoveDirectoryTree, RemovesExactlyThatPath) {
  TempDir scratch;
  // Each name would go wrong if it passed through a shell or an option parser: read as a flag,
  // split at the space, expanded or run. An expanded "*" would also take "keep" with it.
  const std::string names[] = {"-rf", "-rf x", "two words", "it's", "say \"hi\"", "$HOME", "`id`",
                               "a;b", "*"};
  for (const std::string& name : names) {
    mkdir((scratch / name).c_str(), 0755);
    write_file(scratch / name + "/inner", "x");
  }
  write_file(scratch / "keep", "x");
  for (const std::string& name : names) {
    remove_directory_tree(scratch / name, stderr);
    EXPECT_FALSE(path_exists(scratch / name)) << name;
  }
  // Exactly one survivor shows both that every odd name is gone and that no neighbour went with
  // it.
  EXPECT_EQ(list_dir(scratch.path()), std::vector<std::string>{"keep"});

  // A link is removed itself, not what it points at.
  mkdir((scratch / "target").c_str(), 0755);
  write_file(scratch / "target/f", "x");
  symlink("target", (scratch / "link").c_str());
  remove_directory_tree(scratch / "link", stderr);
  EXPECT_FALSE(path_exists(scratch / "link"));
  EXPECT_TRUE(path_exists(scratch / "target/f"));

  // A path that does not exist counts as removed, so callers need not look first.
  EXPECT_TRUE(remove_directory_tree(scratch / "never-there", stderr));
}

// Nothing is started: an "rm" on PATH that would record its call is never
// reached, and the root and the empty path are refused.
TEST(RemoveDirectoryTree, StartsNoProgramAndRefusesTheRootAndTheEmptyPath) {
  TempDir scratch;
  write_file(scratch / "rm", "#!/bin/sh\necho \"$@\" >> '" + (scratch / "called") + "'\n", 0755);
  mkdir((scratch / "other").c_str(), 0755);
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  std::string saved_path = getenv("PATH");
  // With this as the entire PATH, a search for "rm" can find just the recording script above.
  setenv("PATH", scratch.path().c_str(), 1);
  EXPECT_FALSE(remove_directory_tree("/", stderr));
  EXPECT_FALSE(remove_directory_tree("", stderr));
  EXPECT_TRUE(remove_directory_tree(scratch / "other", stderr));
  setenv("PATH", saved_path.c_str(), 1);
  EXPECT_FALSE(path_exists(scratch / "called"));
  EXPECT_FALSE(path_exists(scratch / "other"));
}

}  // namespace
