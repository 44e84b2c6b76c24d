/*
 * Decodes UTF-8 strictly, one code point at a time, for both validation and trimming. Trimming
 * walks forwards from the start and backwards from the end, and stops on either side at the first
 * code point that is not white space or at malformed bytes. Its result is a view into the caller's
 * text and lives no longer than that.
 */
#include "print_core/util/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tolv {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// Decodes the sequence starting at `pos`; nullopt when it is not well-formed UTF-8.
std::optional<Decoded> decode_at(std::string_view text, std::size_t pos) {
  // Goes through an unsigned type because plain char may be signed, which would break the
  // comparisons. `pos` must lie inside the text.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) {
    return Decoded{lead, 1};
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (pos + length > text.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      return std::nullopt;
    }
    // Each continuation byte adds six bits: E2 80 83 goes from 0x2 to 0x80 to 0x2003.
    value = (value << 6) | (next & 0x3F);
  }
  // Refuses overlong forms (C0 A0 would be a space, 0x20, in two bytes), surrogates and values
  // past the Unicode range.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return Decoded{value, length};
}

// Start of the code point that ends just before `end`, when the bytes there decode.
std::optional<Decoded> decode_before(std::string_view text, std::size_t end) {
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    const std::size_t start = end - length;
    if ((static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
      continue;  // a continuation byte: the sequence starts further back
    }
    auto decoded = decode_at(text, start);
    // The sequence must reach exactly to `end`: in 41 80 the lead decodes with length 1, not 2, so
    // the stray 80 is malformed.
    if (decoded && decoded->length == length) {
      return decoded;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<std::uint8_t>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const auto decoded = decode_at(text, pos);
    if (!decoded) {
      return false;
    }
    pos += decoded->length;
  }
  return true;
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto decoded = decode_at(text, begin);
    if (!decoded || !is_unicode_whitespace(decoded->code_point)) {
      break;
    }
    begin += decoded->length;
  }
  std::size_t end = text.size();
  // Stopping at `begin` keeps the two walks from crossing; text that is all white space gives an
  // empty view.
  while (end > begin) {
    const auto decoded = decode_before(text, end);
    if (!decoded || !is_unicode_whitespace(decoded->code_point)) {
      break;
    }
    end -= decoded->length;
  }
  return text.substr(begin, end - begin);
}

}  // namespace tolv
