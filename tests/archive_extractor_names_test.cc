// The rules on entry names: which are refused, which are too long, and
// which collide so that the entries must go one by one.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extract/entry_names.h"
#include "extract/extraction_plan.h"

namespace {

// A name is refused when it starts with a forward slash or has a whole component equal to "..",
// with either slash as separator: "a/..\\b" splits into "a", ".." and "b". Dots inside a longer
// component pass, as in "..ok", and so does a leading backslash.
TEST(EntryNames, UnsafeNamesReachOutside) {
  struct Case {
    const char* name;
    bool unsafe;
  };
  const Case cases[] = {
      {"plain.txt", false}, {"a/b/c", false}, {"..ok/x..", false}, {"...", false},
      {"a/.../b", false},   {"./a", false},   {"/abs", true},      {"..", true},
      {"../up", true},      {"a/../b", true}, {"a/..", true},      {"a\\..\\b", true},
      {"..\\x", true},      {"a/..\\b", true}, {"\\abs", false},   {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_unsafe_entry_name(c.name), c.unsafe) << c.name;
}

// The limit takes a length, not a name; 65535 is the largest value a zip header's 16-bit name
// length can hold.
TEST(EntryNames, TooLongFrom256Bytes) {
  EXPECT_FALSE(is_entry_name_too_long(0));
  EXPECT_FALSE(is_entry_name_too_long(255));
  EXPECT_TRUE(is_entry_name_too_long(256));
  EXPECT_TRUE(is_entry_name_too_long(65535));
}

// A name that ends in a separator has an empty last component, which tells a directory entry such
// as "d/" from a file.
TEST(EntryNames, LastComponentFollowsEitherSeparator) {
  struct Case {
    const char* name;
    const char* last;
  };
  const Case cases[] = {{"f", "f"}, {"d/f", "f"}, {"d\\f", "f"}, {"d/", ""}, {"a/b\\", ""},
                        {"", ""}};
  // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
  for (const Case& c : cases) EXPECT_STREQ(last_name_component(c.name), c.last) << c.name;
}

// Empty and "." components drop out, so "." leaves nothing, while a backslash stays an ordinary
// character of the name.
TEST(ExtractionPlan, ResolvedNameIsWhatTheFileSystemOpens) {
  struct Case {
    const char* name;
    const char* resolved;
  };
  const Case cases[] = {{"a/b", "a/b"},     {"a//b", "a/b"}, {"./a/./b", "a/b"},
                        {"d/", "d"},        {"a\\b", "a\\b"}, {".", ""}};
  for (const Case& c : cases) EXPECT_EQ(resolved_name(c.name), c.resolved) << c.name;
}

// Sharing a directory is no collision; needing one path both as file and as directory, or writing
// it twice, is. A backslash also ends a possible directory: "p/q\\r/f" needs "p/q", which the
// other entry makes a file. One name can collide with itself: "bb/." resolves to "bb" yet needs
// "bb" as a directory.
TEST(ExtractionPlan, NamesCollideWhenTheyMeetOnTheDisk) {
  struct Case {
    const char* label;
    std::vector<std::string> names;
    bool collide;
  };
  const Case cases[] = {
      {"distinct files", {"a", "b", "d/a", "d/e/a"}, false},
      {"a directory entry and its files", {"d/", "d/f", "d/g/", "d/g/h"}, false},
      {"the same name twice", {"a", "b", "a"}, true},
      {"the same file spelt twice", {"d/f", "d//./f"}, true},
      {"a directory entry twice", {"d/", "d/"}, true},
      {"a file and a directory entry", {"x", "x/"}, true},
      {"a file below a file", {"f", "f/g"}, true},
      {"a file where a backslash cuts a directory", {"p/q", "p/q\\r/f"}, true},
      {"backslashes alone", {"a\\b", "a\\c"}, false},
      {"a file below a file, both cut by backslashes", {"a\\b", "a\\b\\c"}, true},
      {"a file cut at a backslash after a dot component", {"a", "./a\\b"}, true},
      {"a file whose own name needs it as a directory", {"bb/."}, true},
      {"a name that only starts like a file", {"ab", "a\\b", "a/bc"}, false},
  };
  for (const Case& c : cases) {
    // Holds pointers into c.names, so those strings must stay in place until the call returns.
    std::vector<const std::string*> names;
    for (const std::string& name : c.names) names.push_back(&name);
    EXPECT_EQ(names_collide(names), c.collide) << c.label;
  }
}

}  // namespace
