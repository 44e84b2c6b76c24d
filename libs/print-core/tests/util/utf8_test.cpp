/*
 * Checks UTF-8 validation and the trimming of Unicode white space, each by a table of byte
 * strings.
 */
#include "print_core/util/utf8.hpp"

#include <gtest/gtest.h>

namespace tolv {
namespace {

// The third text joins sequences of two, three and four bytes. A leading byte order mark is valid
// as well.
TEST(Utf8, Validity) {
  const struct {
    std::string_view text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xc3\xa9\xe2\x80\xa6\xf0\x9f\x96\xa8", true},
      {"\xef\xbb\xbf"
       "bom",
       true},
      {"\xff", false},
      {"\xc3", false},              // cut short
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xe2\x80", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
  }
}

// Whole characters are trimmed, here U+00A0, U+3000 and U+2028, and inner spaces stay. An invalid
// byte is not white space, so it stops the trimming and is kept.
TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  const struct {
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {" \t\r\nabc\r\n", "abc"},
      {"\xc2\xa0\xe3\x80\x80 a b \xe2\x80\xa8", "a b"},
      {"\xef\xbb\xbf{}", "\xef\xbb\xbf{}"},  // a byte order mark is not white space
      {"\xe2\x80\x8b", "\xe2\x80\x8b"},      // nor is a zero-width space
      {"  ", ""},
      {"\xff ", "\xff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode_whitespace(c.text), c.trimmed) << c.text;
  }
}

}  // namespace
}  // namespace tolv
