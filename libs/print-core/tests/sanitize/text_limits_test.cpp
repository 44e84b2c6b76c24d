/*
 * Checks the helpers that shorten text for display, by characters and by printable ASCII, and the
 * generator of random support references.
 */
#include <gtest/gtest.h>

#include <set>

#include "print_core/sanitize/support_ref.hpp"
#include "print_core/sanitize/text_limits.hpp"

namespace tolv {
namespace {

// The ellipsis counts towards the limit: four two-byte letters cut to 3 leave two of them plus the
// ellipsis. A four-byte emoji counts as one character.
TEST(TruncateToChars, CountsCharactersNotBytes) {
  const struct {
    const char* text;
    std::size_t max;
    const char* result;
  } cases[] = {
      {"ab", 1, "\xE2\x80\xA6"},
      {"ab", 0, ""},
      {"ab", 2, "ab"},
      {"", 0, ""},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 3, "\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3, "\xC3\xA9\xC3\xA9\xE2\x80\xA6"},
      {"a\xF0\x9F\x96\xA8"
       "bc",
       3, "a\xF0\x9F\x96\xA8\xE2\x80\xA6"},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_to_chars(c.text, c.max), c.result) << c.text << " " << c.max;
}

TEST(PrintableAsciiPrefix, SkipsWhatIsNotPrintable) {
  const std::string printable =
      "Quarterly-Report_2026.pdf and some more text to pass sixty-four characters in all";
  ASSERT_GE(printable.size(), 80u);
  // The tab and both bytes of the accented letter are skipped without using up any of the 64
  // places.
  const std::string name =
      "\tQuarterly-Re\xC3\xA9port_2026.pdf and some more text to pass sixty-four characters in all";
  EXPECT_EQ(printable_ascii_prefix(name, 64), printable.substr(0, 64));
  EXPECT_EQ(printable_ascii_prefix(name, 0), "");
  EXPECT_EQ(printable_ascii_prefix("a\x7f\x01"
                                   "b~",
                                   10),
            "ab~");
}

TEST(SupportRef, FormAndSpread) {
  std::set<std::string> seen;
  std::set<char> used;
  for (int i = 0; i < 2000; ++i) {
    const std::string ref = new_support_ref();
    // Six characters of prefix and six drawn from the alphabet; 32 to the sixth power gives the
    // 2^30 below.
    ASSERT_EQ(ref.size(), 12u);
    ASSERT_TRUE(ref.starts_with("QV-UI-")) << ref;
    for (const char c : ref.substr(6)) {
      ASSERT_NE(kSupportRefAlphabet.find(c), std::string_view::npos) << ref;
      used.insert(c);
    }
    seen.insert(ref);
  }
  // 12,000 draws over 32 characters reach every one; 2000 references of 2^30 do not collide
  // more than by rare chance.
  EXPECT_EQ(used.size(), kSupportRefAlphabet.size());
  EXPECT_GE(seen.size(), 1995u);
}

}  // namespace
}  // namespace tolv
