/*
 * Trims, scans, validates and changes the case of UTF-8 text without locale or library tables.
 * Trimming, scanning and validation share one decoder that turns a malformed byte into U+FFFD and
 * moves on by one byte, so their loops always advance and stay within the text. The case functions
 * touch ASCII letters only and leave other bytes alone.
 */
#include "tofu/text.hpp"

#include <cstdint>

namespace tolv::tofu_text {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes one UTF-8 sequence at `pos`; invalid bytes decode as U+FFFD of length 1.
char32_t decode(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[pos + i]); };
  const std::uint8_t lead = byte(0);
  length = 1;
  if (lead < 0x80) {
    return lead;
  }
  std::size_t need = 0;
  char32_t value = 0;
  if ((lead & 0xE0) == 0xC0) {
    need = 1;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    need = 2;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    need = 3;
    value = lead & 0x07;
  } else {
    return 0xFFFD;
  }
  // The last byte needed sits at pos + need, so a sequence cut off by the end of the text is
  // invalid.
  if (pos + need >= text.size()) {
    return 0xFFFD;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // Smallest value allowed per count of continuation bytes. C0 80 decodes to 0, which is below
  // 0x80, so this overlong form is refused, as are surrogates.
  static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
  if (value < kMinimum[need] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return 0xFFFD;
  }
  length = need + 1;
  return value;
}

}  // namespace

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_white_space(decode(text, begin, length))) {
      break;
    }
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    // A UTF-8 character has at most four bytes, so the step back stops there even in a long run of
    // stray continuation bytes.
    while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80 && end - start < 4) {
      --start;
    }
    std::size_t length = 0;
    const char32_t c = decode(text, start, length);
    // The decoded character must end exactly at `end`; otherwise the tail is malformed and is
    // kept.
    if (start + length != end || !is_white_space(c)) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool has_space_or_control(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t length = 0;
    const char32_t c = decode(text, pos, length);
    if (c <= 0x20 || (c >= 0x7F && c <= 0x9F) || is_white_space(c)) {
      return true;
    }
    pos += length;
  }
  return false;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t length = 0;
    const char32_t c = decode(text, pos, length);
    // U+FFFD may also stand in the text itself as EF BF BD, which is valid; only the decoder's
    // one-byte replacement means an error.
    if (c == 0xFFFD && !(length == 3 && text.substr(pos, 3) == "\xEF\xBF\xBD")) {
      return false;
    }
    pos += length;
  }
  return true;
}

}  // namespace tolv::tofu_text
