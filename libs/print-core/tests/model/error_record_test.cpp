/*
 * Checks what the error record builders fill in and how Result hands over either a value or a
 * record. The two plain builders mark before_effect true and the two ending in _stop mark it
 * false. half() supplies the Result test with one success and one failure.
 */
#include <gtest/gtest.h>

#include "print_core/model/error_record.hpp"

namespace tolv {
namespace {

TEST(ErrorRecord, BuildersSetOnlyWhatTheyTake) {
  const struct {
    ErrorRecord record;
    bool before_effect;
  } cases[] = {
      {error_record_new(ErrorKind::ConnectOrTls, "Could not connect to scanner.", "refused"), true},
      {error_record_with_detail(ErrorKind::Submission,
                                "Printer sent an unreadable reply after receiving the job.",
                                std::string("bad tag")),
       true},
      {error_record_new_stop(ErrorKind::ScanTransfer, "Timed out waiting for scanner pages.", ""), false},
      {error_record_with_detail_stop(ErrorKind::Submission, "LPD transfer timed out.", "deadline"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.record.before_effect, c.before_effect) << c.record.message;
    EXPECT_FALSE(c.record.http_status.has_value());
    // timed_out stays false even for the messages that speak of a timeout: the builders do not
    // derive it from the text.
    EXPECT_FALSE(c.record.timed_out);
    EXPECT_TRUE(c.record.message.ends_with("."));
  }
  EXPECT_EQ(cases[2].record.detail, "");
  EXPECT_EQ(cases[3].record.kind, ErrorKind::Submission);
}

Result<int> half(int n) {
  if (n % 2 != 0) {
    // Both returns convert implicitly: the record becomes the error side of Result, the int below
    // its value side.
    return error_record_new(ErrorKind::RefusedInput, "Odd input.", std::to_string(n));
  }
  return n / 2;
}

TEST(Result, CarriesValueOrError) {
  const auto good = half(8);
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, 4);
  const auto bad = half(3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().detail, "3");
  EXPECT_EQ(bad.value_or(-1), -1);
}

}  // namespace
}  // namespace tolv
