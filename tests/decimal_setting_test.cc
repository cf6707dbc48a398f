// Counts read from environment variables: a value that does not parse is
// said, never passed over in silence.
#include "launcher/decimal_setting.h"

#include <gtest/gtest.h>

#include "base/memory_lines.h"
#include "launcher/staging_lock.h"
#include "launcher/unpack_progress.h"

namespace {

// With 100 as the most, "100" parses and "101" does not; signs, blanks, suffixes and a hex prefix
// are refused, as are digits too many for an unsigned long.
TEST(DecimalSetting, DigitsOnlyUpToTheMost) {
  const struct {
    const char* text;
    bool parsed;
    unsigned long value;
  } cases[] = {{"0", true, 0},       {"60", true, 60},   {"100", true, 100}, {"101", false, 0},
               {" 5", false, 0},     {"+5", false, 0},   {"-1", false, 0},   {"5s", false, 0},
               {"0x10", false, 0},   {"", false, 0},     {"99999999999999999999999", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Set to 0 for each case, so the second check shows that a refused text leaves no partial
    // number behind: "5s" must not give 5.
    unsigned long value = 0;
    EXPECT_EQ(parse_decimal_setting(c.text, 100, value), c.parsed);
    EXPECT_EQ(value, c.value);
  }
}

TEST(DecimalSetting, AValueThatDoesNotParseIsWarnedAboutThenTheDefaultHolds) {
  MemoryLines messages;
  // Null, which getenv returns for an unset variable, and empty text take the default without a
  // warning, though the parser itself refuses "".
  EXPECT_EQ(lock_wait_seconds(nullptr, messages.file()), kDefaultLockWaitSeconds);
  EXPECT_EQ(lock_wait_seconds("", messages.file()), kDefaultLockWaitSeconds);
  EXPECT_EQ(lock_wait_seconds("7", messages.file()), 7u);
  EXPECT_EQ(progress_delay_ms(nullptr, messages.file()), 1000);
  // Zero is a valid delay, not a sign that none was given.
  EXPECT_EQ(progress_delay_ms("0", messages.file()), 0);
  EXPECT_EQ(messages.take(), "");

  EXPECT_EQ(lock_wait_seconds("2m", messages.file()), kDefaultLockWaitSeconds);
  // The escape byte must come out as the four characters \x1b, so that printing the warning cannot
  // clear a terminal.
  EXPECT_EQ(progress_delay_ms("soon\x1b[2J", messages.file()), 1000);
  EXPECT_EQ(messages.take(),
            "-W- LODRIN_LOCK_WAIT_SECONDS=2m is no count of seconds from 0 to 86400; waiting the "
            "default 120 seconds\n"
            "-W- LODRIN_PROGRESS_AFTER_MS=soon\\x1b[2J is no count of milliseconds from 0 to "
            "3600000; waiting the default 1000 ms\n");
}

}  // namespace
