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

// Only A to Z fold: the bytes of other letters (here UTF-8 and Latin-1 ones) never match their
// other case, and a length difference is no match even when one is a prefix.
TEST(AsciiCase, OnlyAToZFold) {
  EXPECT_EQ(ascii_lowercase("IPPS://Printer.LOCAL/\xC3\x84\xC4"), "ipps://printer.local/\xC3\x84\xC4");
  const struct {
    const char* a;
    const char* b;
    bool equal;
    bool prefix;
  } cases[] = {
      {"PDF", "pdf", true, true},
      {"tiff", "TIF", false, true},
      {"tif", "TIFF", false, false},
      {"\xC3\x84", "\xC3\xA4", false, false},
      {"", "", true, true},
      {" pdf", "pdf", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equals_ascii_ci(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(starts_with_ascii_ci(c.a, c.b), c.prefix) << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace tolv
