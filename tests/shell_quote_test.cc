/*
 * Checks shell quoting from both sides: one test compares the quoted text with the exact form
 * expected, the other lets /bin/sh read the quoted word and print it back.
 */
#include "command/shell_quote.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

struct QuoteCase {
  const char* value;
  const char* quoted;
};

TEST(QuoteShellWord, WritesEachValueAsOneWord) {
  // An apostrophe ends the quoting, stands as \' and starts it anew; an empty value needs '' to
  // remain a word.
  const QuoteCase cases[] = {
      {"plain", "plain"},
      {"a-b_c.d/e:f,g=h+i%j", "a-b_c.d/e:f,g=h+i%j"},
      {"", "''"},
      {"two words", "'two words'"},
      {"it's", "'it'\\''s'"},
      {"'", "''\\'''"},
      {"$HOME", "'$HOME'"},
      {"`id`", "'`id`'"},
      {"back\\slash", "'back\\slash'"},
      {"line\nbreak", "'line\nbreak'"},
      {"\"q\"", "'\"q\"'"},
      {"-dash", "-dash"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_shell_word(c.value), c.quoted) << c.value;
}

// What the shell makes of the quoted word is the value itself.
TEST(QuoteShellWord, ShellReadsBackTheValue) {
  const char* values[] = {"", "a b", "it's", "''", "$(id) `id` $HOME", "\\", "x\ny", "*", "-n"};
  for (const char* value : values) {
    // With '%s' printf adds no newline and takes -n or a backslash as plain data.
    std::string command = "printf '%s' " + quote_shell_word(value);
    ProcessResult result = run_process({"/bin/sh", "-c", command});
    EXPECT_EQ(result.out, value);
    EXPECT_EQ(result.status, 0);
  }
}

}  // namespace
