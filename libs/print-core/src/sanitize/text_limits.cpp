/*
 * Shortens text, either by decoded characters with an ellipsis or to its first printable ASCII
 * bytes.
 */
#include "print_core/sanitize/text_limits.hpp"

#include "print_core/sanitize/unicode_text.hpp"

namespace tolv {

std::string truncate_to_chars(std::string_view text, std::size_t max_chars) {
  if (max_chars == 0) return {};
  std::size_t chars = 0;
  std::size_t cut = 0;  // byte offset after max_chars - 1 characters
  for (std::size_t pos = 0; pos < text.size();) {
    pos += decode_utf8_at(text, pos).length;
    ++chars;
    // Leaves room for the ellipsis: with a limit of 3, "abcd" becomes "ab" plus the ellipsis,
    // while "abc" stays whole.
    if (chars == max_chars - 1) cut = pos;
    if (chars > max_chars) {
      std::string out(text.substr(0, cut));
      out += "\xE2\x80\xA6";
      return out;
    }
  }
  return std::string(text);
}

std::string printable_ascii_prefix(std::string_view text, std::size_t count) {
  std::string out;
  for (const char c : text) {
    if (out.size() >= count) break;
    if (c >= 0x20 && c <= 0x7E) out += c;
  }
  return out;
}

}  // namespace tolv
