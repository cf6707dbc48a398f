// Where the launcher finds its own file: by /proc, or, where neither /proc
// nor the path the kernel executed is known, from the word it was started
// under, as the shell found it.
#include "launcher/own_executable.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

TEST(OwnExecutablePath, IsTheTargetOfProcSelfExe) {
  char target[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", target, sizeof target - 1), 0);
  EXPECT_EQ(own_executable_path("some-other-name", "/nowhere"), target);
}

struct FirstWordCase {
  const char* name;
  const char* word;         // null: started without any words
  const char* search_path;  // null: PATH unset; "<dir>" stands for the scratch directory
  const char* expected;     // relative to the scratch directory, "" for the caller's own
};

// scratch/caller is the caller's directory. "tool" is runnable in caller,
// caller/rel and runnable; not runnable in plain; a directory in dirs.
TEST(PathFromFirstWord, IsFoundAsTheShellFoundIt) {
  TempDir scratch;
  for (const char* dir : {"caller", "caller/rel", "runnable", "plain", "dirs", "dirs/tool"}) {
    ASSERT_EQ(mkdir((scratch / dir).c_str(), 0755), 0);
  }
  for (const char* file : {"caller/tool", "caller/rel/tool", "runnable/tool"}) {
    write_file(scratch / file, "#!/bin/sh\n", 0755);
  }
  write_file(scratch / "plain/tool", "#!/bin/sh\n", 0644);

  const std::vector<FirstWordCase> cases = {
      {"absolute word", "/opt/pkg.bin", "<dir>/runnable", "/opt/pkg.bin"},
      {"relative word with a slash, never searched", "rel/tool", "<dir>/runnable",
       "caller/rel/tool"},
      {"word found in PATH", "tool", "<dir>/runnable", "runnable/tool"},
      {"file without execute permission passed over", "tool", "<dir>/plain:<dir>/runnable",
       "runnable/tool"},
      {"directory of that name passed over", "tool", "<dir>/dirs:<dir>/runnable",
       "runnable/tool"},
      {"empty entry is the caller's directory", "tool", ":<dir>/runnable", "caller/tool"},
      {"relative entry is taken from the caller's directory", "tool", "rel:<dir>/runnable",
       "caller/rel/tool"},
      {"word not in PATH", "absent", "<dir>/runnable", "caller/absent"},
      {"PATH unset", "tool", nullptr, "caller/tool"},
      {"no words at all", nullptr, "<dir>/runnable", "caller/"},
  };
  const std::string caller = scratch / "caller";
  for (const FirstWordCase& test : cases) {
    SCOPED_TRACE(test.name);
    std::string search_path;
    if (test.search_path != nullptr) {
      search_path = test.search_path;
      for (size_t at; (at = search_path.find("<dir>")) != std::string::npos;) {
        search_path.replace(at, 5, scratch.path());
      }
    }
    std::string expected = test.expected[0] == '/' ? test.expected : scratch / test.expected;
    EXPECT_EQ(path_from_first_word(test.word, caller,
                                   test.search_path != nullptr ? search_path.c_str() : nullptr),
              expected);
  }
}

}  // namespace
