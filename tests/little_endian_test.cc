#include "base/little_endian.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Bytes with the top bit set catch a sign or width slip in the shifts; the
// fixed widths must read what the general loop reads, and what append wrote.
TEST(LittleEndian, FixedWidthsReadWhatTheLoopAndAppendDo) {
  const unsigned char bytes[] = {0x81, 0xf2, 0x03, 0xe4, 0x95, 0x06, 0xa7, 0xff};
  EXPECT_EQ(little_endian_16(bytes), 0xf281u);
  EXPECT_EQ(little_endian_32(bytes), 0xe403f281u);
  EXPECT_EQ(little_endian_64(bytes), 0xffa70695e403f281u);
  EXPECT_EQ(little_endian_16(bytes), read_little_endian(bytes, 2));
  EXPECT_EQ(little_endian_32(bytes), read_little_endian(bytes, 4));
  EXPECT_EQ(little_endian_64(bytes), read_little_endian(bytes, 8));

  std::string written;
  append_little_endian(written, 0xffa70695e403f281u, 8);
  EXPECT_EQ(little_endian_64(reinterpret_cast<const unsigned char*>(written.data())),
            0xffa70695e403f281u);
}

}  // namespace
