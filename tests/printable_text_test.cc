// The one way text from a package reaches a terminal.
#include "base/printable_text.h"

#include <gtest/gtest.h>

namespace {

// Runs each text through printable_text and compares the whole result: valid UTF-8 stays, while
// control characters, even validly encoded ones, and malformed bytes become one escape per byte.
TEST(PrintableText, ValidUtf8ReadsAsItIsEverythingElseIsEscaped) {
  const struct {
    const char* name;
    // A std::string with an explicit length, so that a text can hold a NUL.
    std::string text;
    // A doubled backslash here is one in the output: a line end shows as the four characters \x0a.
    std::string shown;
  } cases[] = {
      {"plain ASCII", "tool %argv%", "tool %argv%"},
      {"UTF-8 name", "r\xc3\xa9sum\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6", "r\xc3\xa9sum\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6"},
      {"no-break space, the first after the C1 controls", "\xc2\xa0", "\xc2\xa0"},
      {"line end, carriage return, tab", "a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
      {"escape sequences", "\x1b[2K\x1b]0;t\x07", "\\x1b[2K\\x1b]0;t\\x07"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"C1 control as UTF-8", "\xc2\x9b" "2J", "\\xc2\\x9b2J"},
      {"a raw CSI byte", "\x9b" "2J", "\\x9b2J"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"cut short at the end", "ok\xe2\x82", "ok\\xe2\\x82"},
      {"lead byte before ASCII", "\xe2" "ab", "\\xe2ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printable_text(c.text), c.shown);
  }
}

}  // namespace
