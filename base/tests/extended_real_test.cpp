/*
 * Checks the exact ten-byte little-endian layout written for known values, and that extreme
 * values, infinity and NaN read back as written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>

#include "base/extended_real.h"

namespace vel {
namespace {

TEST(ExtendedReal, BytesOfKnownValues) {
  struct Case {
    long double value;
    uint8_t bytes[10];
  } cases[] = {
      {1.0L, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
      {-2.5L, {0, 0, 0, 0, 0, 0, 0, 0xA0, 0x00, 0xC0}},
      {0.0L, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {100.0L, {0, 0, 0, 0, 0, 0, 0, 0xC8, 0x05, 0x40}},
  };
  for (const auto& c : cases) {
    uint8_t out[12];
    // Guard bytes of 0xEE on both sides catch any write longer than ten bytes.
    std::memset(out, 0xEE, sizeof out);
    WriteExtended(out + 1, c.value);
    EXPECT_EQ(out[0], 0xEE);  // exactly ten bytes are written
    EXPECT_EQ(out[11], 0xEE);
    EXPECT_EQ(0, std::memcmp(out + 1, c.bytes, 10)) << static_cast<double>(c.value);
    EXPECT_EQ(ReadExtended(c.bytes), c.value);
  }
}

TEST(ExtendedReal, RoundTripKeepsAllSixtyFourBits) {
  const long double values[] = {123456789012345678.0L, -1e-4000L, std::numeric_limits<long double>::max(),
                                std::numeric_limits<long double>::infinity()};
  for (long double v : values) {
    uint8_t b[10];
    WriteExtended(b, v);
    EXPECT_EQ(ReadExtended(b), v);
  }
  uint8_t b[10];
  // NaN never compares equal to itself, so only its kind is checked.
  WriteExtended(b, std::numeric_limits<long double>::quiet_NaN());
  EXPECT_TRUE(std::isnan(ReadExtended(b)));
}

}  // namespace
}  // namespace vel
