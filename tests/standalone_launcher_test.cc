// The launcher that goes into packages needs nothing but the C library and
// stays smaller than the launcher images packages were made with so far.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/test_support.h"

namespace {

constexpr long kLauncherSizeBound = 204344;

class StandaloneLauncher : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!LODRIN_STANDALONE_BUILD) GTEST_SKIP() << "not a standalone build";
  }
};

TEST_F(StandaloneLauncher, NeedsOnlyTheCLibrary) {
  TempDir scratch;
  run_shell(std::string("readelf -d ") + kLodrinBinary + " > " + (scratch / "dynamic"));
  std::string dynamic = read_file(scratch / "dynamic");
  std::vector<std::string> needed;
  std::istringstream lines(dynamic);
  for (std::string line; std::getline(lines, line);) {
    size_t open = line.find("(NEEDED)");
    if (open == std::string::npos) continue;
    open = line.find('[', open);
    needed.push_back(line.substr(open + 1, line.find(']', open) - open - 1));
  }
  for (const std::string& library : needed) {
    EXPECT_TRUE(library == "libc.so.6" || library == "ld-linux-x86-64.so.2") << library;
  }
  EXPECT_NE(std::find(needed.begin(), needed.end(), "libc.so.6"), needed.end());
}

TEST_F(StandaloneLauncher, IsSmallerThanTheBound) {
  struct stat info;
  ASSERT_EQ(stat(kLodrinBinary, &info), 0);
  EXPECT_LT(info.st_size, kLauncherSizeBound);
}

}  // namespace
