// Whether a text holds a control character (Unicode category Cc: U+0000 to U+001F and U+007F
// to U+009F); the adapters refuse such names before they reach a local program.
#pragma once

#include <string_view>

#include "print_core/sanitize/unicode_text.hpp"

namespace tolv::text {

inline bool contains_control(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_utf8_at(text, pos);
    if (c.code <= 0x1F || (c.code >= 0x7F && c.code <= 0x9F)) {
      return true;
    }
    pos += c.length;
  }
  return false;
}

}  // namespace tolv::text
