#include "print_core/sanitize/unicode_text.hpp"

#include <gtest/gtest.h>

namespace tolv {
namespace {

// Each form's first and last code point: the encoder picks the shortest form and the decoder
// reads it back whole.
TEST(AppendUtf8, WritesTheShortestFormThatDecodesBack) {
  const struct {
    char32_t code;
    const char* bytes;
  } cases[] = {
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    append_utf8(out, c.code);
    const std::string expected = c.bytes;
    EXPECT_EQ(out, "x" + expected) << std::hex << static_cast<std::uint32_t>(c.code);
    const Utf8Char back = decode_utf8_at(out, 1);
    EXPECT_EQ(back.code, c.code);
    EXPECT_EQ(back.length, expected.size());
  }
}

}  // namespace
}  // namespace tolv
