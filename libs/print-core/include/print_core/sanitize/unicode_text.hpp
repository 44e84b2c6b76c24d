// Small text helpers over UTF-8: Unicode White_Space trimming and splitting, ASCII case
// folding, and UTF-8 validation with lossy repair.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolv {

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// Leading and trailing White_Space characters removed.
std::string_view trim_white_space(std::string_view text);
// True when the text holds at least one White_Space character.
bool text_has_whitespace(std::string_view text);
// The pieces between runs of White_Space; no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text);

// A to Z become a to z; every other byte stays.
std::string ascii_lowercase(std::string_view text);
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);
// Equal but for the case of A to Z.
bool equals_ascii_ci(std::string_view a, std::string_view b);

bool is_valid_utf8(std::string_view text);
// Each ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Decodes the character at `pos`; an ill-formed byte gives U+FFFD with length 1.
struct Utf8Char {
  char32_t code;
  std::size_t length;
};
Utf8Char decode_utf8_at(std::string_view text, std::size_t pos);
// Appends the UTF-8 form of a code point (one to four bytes).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace tolv
