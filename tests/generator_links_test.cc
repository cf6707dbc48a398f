// Symbolic links in a directory given to the generator: packed as what they
// lead to when that lies inside the directory, refused by name otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "tests/listed_zip.h"
#include "tests/test_support.h"
#include "tools/directory_zipper.h"

namespace {

constexpr time_t kTargetTime = 1614834368;  // even: ZIP times have a resolution of two

void link_at(const std::string& target, const std::string& link) {
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

// Every test starts from a payload with one library, dated and executable, and one versioned
// directory; it adds links and then zips the tree directly or runs the generator on it. Packages
// go to a directory of their own, so that an empty listing shows a refused run left nothing.
class DirectoryLinks : public ::testing::Test {
 protected:
  DirectoryLinks() {
    mkdir(root.c_str(), 0755);
    mkdir((root + "/lib").c_str(), 0755);
    mkdir((root + "/versions").c_str(), 0755);
    // The mode differs from the other directories' 0755, so that the entry for a link to it shows
    // whose mode was recorded.
    mkdir((root + "/versions/1.0").c_str(), 0750);
    write_file(root + "/lib/a.so.1", "library\n", 0755);
    struct utimbuf times = {kTargetTime, kTargetTime};
    // Set after the content is written, as writing would change the time again.
    utime((root + "/lib/a.so.1").c_str(), &times);
    write_file(root + "/versions/1.0/data.txt", "data 1.0\n");
  }

  ProcessResult generate(const std::string& attached) {
    return run_process({kGeneratorBinary, "--launcher", kLodrinBinary, "--attach", attached,
                        "--command", "lib/a.so.1", "--output", package});
  }

  TempDir scratch;
  std::string root = scratch / "payload";
  TempDir output_dir;
  std::string package = output_dir / "pkg.bin";
};

TEST_F(DirectoryLinks, LinksInsideArePackedAsTheirTargets) {
  link_at("a.so.1", root + "/lib/a.so");
  link_at(root + "/lib/a.so.1", root + "/absolute.so");  // absolute, but inside
  link_at("versions/1.0", root + "/current");
  std::string zip = scratch / "links.zip";
  ASSERT_TRUE(zip_directory_tree(root, zip, stderr));

  std::vector<ListedEntry> entries = listed_zip_entries(zip);
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  // Entries come sorted by name, and a link to a directory yields that directory with its content
  // under the link's name. lib/a.so.1 is entry 5 here, which the time comparison below relies on.
  EXPECT_EQ(names, (std::vector<std::string>{"absolute.so", "current/", "current/data.txt", "lib/",
                                             "lib/a.so", "lib/a.so.1", "versions/", "versions/1.0/",
                                             "versions/1.0/data.txt"}));
  for (const auto& entry : entries) {
    if (entry.name == "lib/a.so" || entry.name == "absolute.so") {
      // 0100755 is a regular executable file; a stored link would have the file type 0120000.
      EXPECT_EQ(recorded_mode(entry), 0100755u) << entry.name;
      EXPECT_EQ(entry.modified, entries[5].modified) << entry.name;
    }
    if (entry.name == "current/") {
      EXPECT_EQ(recorded_mode(entry), 040750u);
    }
  }

  // Run as a package, the links come out as files holding the targets.
  ASSERT_EQ(generate(root).status, 0);
  TempDir extracted;
  // Only extracts, because the stored command names a text file that is not meant to run.
  ProcessResult run =
      run_process({package, "--sfx-extract-dir", extracted.path(), "--sfx-extract-only"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string out = extracted / "pkg-dir";
  EXPECT_EQ(read_file(out + "/lib/a.so"), "library\n");
  EXPECT_EQ(read_file(out + "/absolute.so"), "library\n");
  EXPECT_EQ(read_file(out + "/current/data.txt"), "data 1.0\n");
  EXPECT_EQ(file_mode(out + "/lib/a.so"), 0755);
  EXPECT_EQ(file_mtime(out + "/lib/a.so"), kTargetTime);
}

TEST_F(DirectoryLinks, LinksThatCannotBeFollowedInsideAreRefusedByName) {
  // Must exist, so that lib/up.txt, which climbs from lib past the payload into scratch, fails for
  // leaving the directory and not for dangling.
  write_file(scratch / "outside.txt", "outside\n");
  struct LinkCase {
    const char* link;  // below the attached directory
    std::string target;
    const char* message;
  };
  // versions/1.0/back climbs two levels to the root and self names it, so following either would
  // never end.
  const std::vector<LinkCase> cases = {
      {"lib/gone.so", "a.so.0", "dangles"},
      {"lib/up.txt", "../../outside.txt", "leads outside the attached directory"},
      {"passwd", "/etc/passwd", "leads outside the attached directory"},
      {"versions/1.0/back", "../..", "a cycle"},
      {"self", ".", "a cycle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    std::string link = root + "/" + c.link;
    link_at(c.target, link);
    ProcessResult result = generate(root);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(link + " -> " + c.target), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(list_dir(output_dir.path()), std::vector<std::string>{});
    // A link left behind would be refused in the next case too and could be the one named in its
    // message.
    unlink(link.c_str());
  }
}

TEST_F(DirectoryLinks, SpecialFilesStayRefused) {
  ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0644), 0);
  for (const char* entry : {"pipe", "a-link"}) {
    SCOPED_TRACE(entry);
    // The pipe stays in place, yet the link, which sorts before it, is the one named: a link to a
    // special file is refused under its own name.
    if (std::string(entry) == "a-link") link_at("pipe", root + "/a-link");
    ProcessResult result = generate(root);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("not packed): " + root + "/" + entry), std::string::npos)
        << result.err;
    EXPECT_EQ(list_dir(output_dir.path()), std::vector<std::string>{});
  }
}

}  // namespace
