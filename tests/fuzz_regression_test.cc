// Replays the fuzz seeds and every input that once found a fault through the
// same checks the fuzz targets apply (tests/fuzz/fuzz_targets.h).
#include <cstdio>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "tests/fuzz/fuzz_targets.h"
#include "tests/output_capture.h"
#include "tests/test_support.h"

namespace {

// Runs each fuzz check over its stored inputs as one parameterized test per target. The name picks
// the target's directories, so "package_reader" reads fuzz/seeds/package_reader and then
// fuzz/regressions/package_reader, and a non-empty text from one_input fails the test for that
// file.
struct FuzzTarget {
  const char* name;
  std::string (*one_input)(const uint8_t* data, size_t size);
};

// GoogleTest finds this by argument-dependent lookup; without it, parameters print as raw bytes.
void PrintTo(const FuzzTarget& target, std::ostream* out) { *out << target.name; }

class FuzzRegressionTest : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzRegressionTest, KeptInputsPassTheFuzzChecks) {
  const FuzzTarget& target = GetParam();
  std::vector<std::string> inputs;
  for (const char* kind : {"seeds", "regressions"}) {
    std::string dir = std::string(kTestSourceDir) + "/fuzz/" + kind + "/" + target.name;
    for (const std::string& name : list_dir(dir)) inputs.push_back(dir + "/" + name);
  }
  // Either directory may be empty, but not both: the loop below would run zero times and the test
  // would pass unchecked.
  ASSERT_FALSE(inputs.empty()) << "no seeds found for " << target.name;

  for (const std::string& path : inputs) {
    std::string bytes = read_file(path);
    // Declared outside the block so the result outlives both captures and is reported after they
    // are destroyed.
    std::string fault;
    {
      // The code under test reports on both streams; show the findings only.
      OutputCapture quiet_out(1), quiet_err(2);
      fault = target.one_input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    // EXPECT rather than ASSERT, so one bad input does not stop the rest.
    EXPECT_EQ(fault, "") << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressionTest,
                         ::testing::Values(FuzzTarget{"package_reader", fuzz_package_reader_input},
                                           FuzzTarget{"archive_extractor",
                                                      fuzz_archive_extractor_input},
                                           FuzzTarget{"package_texts", fuzz_package_texts_input}),
                         [](const ::testing::TestParamInfo<FuzzTarget>& info) {
                           // GoogleTest allows only letters, digits and underscores here, and
                           // names must be unique.
                           return std::string(info.param.name);
                         });

}  // namespace
