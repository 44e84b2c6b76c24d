/*
 * Checks that RFC 3339 timestamps are written in UTC and read back to the same instant. The writer
 * ends in "+00:00", while the reader also takes "Z" and other offsets and converts them.
 */
#include <gtest/gtest.h>

#include "print_core/util/time.hpp"

namespace tolv {
namespace {

using namespace std::chrono;

// The fraction has no digits, or three, six or nine, whichever is the shortest that loses nothing:
// 120 ms gives ".120" and not ".12", and 7 ns needs all nine.
TEST(Rfc3339, FractionUsesShortestExactWidth) {
  const SystemTime base = sys_days{year{2026} / 1 / 2} + hours{3} + minutes{4} + seconds{5};
  const struct {
    nanoseconds fraction;
    const char* text;
  } cases[] = {
      {nanoseconds{0}, "2026-01-02T03:04:05+00:00"},
      {milliseconds{120}, "2026-01-02T03:04:05.120+00:00"},
      {microseconds{1}, "2026-01-02T03:04:05.000001+00:00"},
      {nanoseconds{7}, "2026-01-02T03:04:05.000000007+00:00"},
      {nanoseconds{999'999'999}, "2026-01-02T03:04:05.999999999+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339(base + c.fraction), c.text);
  }
}

// The first time lies 3541 seconds before the epoch. Its day must be rounded down, as rounding
// towards zero would give 1970-01-01.
TEST(Rfc3339, PreEpochAndLeapDay) {
  EXPECT_EQ(format_rfc3339(sys_days{year{1969} / 12 / 31} + hours{23} + seconds{59}),
            "1969-12-31T23:00:59+00:00");
  EXPECT_EQ(format_rfc3339(sys_days{year{2024} / 2 / 29}), "2024-02-29T00:00:00+00:00");
}

TEST(Rfc3339, ParseRoundTripsAndHonoursOffsets) {
  const auto t = parse_rfc3339("2026-01-02T03:04:05.120+00:00");
  ASSERT_TRUE(t);
  EXPECT_EQ(format_rfc3339(*t), "2026-01-02T03:04:05.120+00:00");
  // 05:04:05 at two hours ahead of UTC is 03:04:05 in UTC.
  const auto shifted = parse_rfc3339("2026-01-02T05:04:05+02:00");
  ASSERT_TRUE(shifted);
  EXPECT_EQ(format_rfc3339(*shifted), "2026-01-02T03:04:05+00:00");
  EXPECT_TRUE(parse_rfc3339("2026-01-02T03:04:05Z"));
  // Calendar values are checked too (month 13, 30 February), and the offset is required and needs
  // its colon.
  for (const char* bad : {"", "2026-01-02", "2026-13-02T03:04:05Z", "2026-02-30T03:04:05Z",
                          "2026-01-02T03:04:05", "2026-01-02T03:04:05.Z", "2026-01-02T03:04:05+0000"}) {
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  }
}

TEST(Rfc3339, NowIsWellFormed) {
  const auto text = now_rfc3339();
  EXPECT_TRUE(parse_rfc3339(text)) << text;
  EXPECT_TRUE(text.ends_with("+00:00"));
}

}  // namespace
}  // namespace tolv
