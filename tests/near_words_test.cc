/*
 * Checks how far a typed word is from a known one, and which word of a list is then offered for
 * it. Both tests run tables of typed words, and the second expects an empty string where nothing
 * is near enough.
 */
#include "command/near_words.h"

#include <gtest/gtest.h>

namespace {

// A missing tail costs one edit a letter: "ca-bundle" lacks ".crt", so it is 4 away.
TEST(WordDistance, CountsEditsAfterCaseAndUnderscoresAreSetAside) {
  const struct {
    const char* typed;
    const char* known;
    size_t distance;
  } cases[] = {
      {"check", "check", 0},
      {"CHECK", "check", 0},
      {"Extract_Only", "extract-only", 0},
      {"chek", "check", 1},      // a letter dropped
      {"checkk", "check", 1},    // one added
      {"chack", "check", 1},     // one replaced
      {"hlep", "help", 2},       // two swapped: two replacements
      {"extract-onyl", "extract-only", 2},
      {"arvg", "argv", 2},
      {"current_dir", "current-dir", 0},
      {"", "info", 4},
      {"bogus", "list", 5},
      {"list", "info", 4},
      // '_' reads as '-', never the other way round into something else.
      {"ca_bundle.crt", "ca-bundle.crt", 0},
      {"ca-bundle", "ca-bundle.crt", 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(word_distance(c.typed, c.known), c.distance) << c.typed << " / " << c.known;
  }
}

// The limit is inclusive: "extract-dir-x" is 2 edits from "extract-dir" and finds it, while
// "extract-" is 3 away and finds nothing.
TEST(NearestWord, NamesTheNearestWithinTwoEditsOrNone) {
  const std::vector<std::string> options = {"no-pause", "extract-dir", "extract-only", "info",
                                            "list", "check", "help"};
  const struct {
    const char* typed;
    const char* nearest;
  } cases[] = {
      {"check", "check"},
      {"CHECK", "check"},
      {"chek", "check"},
      {"extract-onyl", "extract-only"},
      {"extract_dir", "extract-dir"},
      {"extract-dir-x", "extract-dir"},
      {"lst", "list"},
      {"hlep", "help"},
      {"bogus", ""},
      {"x", ""},
      {"", ""},
      {"extract-", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(nearest_word(c.typed, options), c.nearest) << c.typed;
  // Equally near: the first of the list.
  EXPECT_EQ(nearest_word("ab", {"ax", "ay"}), "ax");
  // With no words to choose from, the answer is the same empty string as for no near word.
  EXPECT_EQ(nearest_word("argv", {}), "");
}

}  // namespace
