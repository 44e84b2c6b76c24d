/*
 * Decodes, checks, repairs and writes UTF-8, and builds whitespace and ASCII case helpers on top.
 * The scanning functions walk the text by the length of each decoded sequence, which is at least
 * one byte even for malformed input, so they always advance. Trimming and splitting return views
 * into the caller's text, which must outlive them.
 */
#include "print_core/sanitize/unicode_text.hpp"

namespace tolv {
namespace {

// Length of the well-formed sequence at `pos`, or 0.
std::size_t valid_sequence_length(std::string_view s, std::size_t pos, char32_t* code) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    *code = b0;
    return 1;
  }
  std::size_t len = 0;
  // These bounds apply to the second byte only. They shut out overlong forms (after E0 and F0),
  // surrogates (after ED) and values above U+10FFFF (after F4).
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // The mask keeps the payload bits of the lead byte. For E2 82 AC it leaves 2, then 0x82, and
  // finally 0x20AC.
  char32_t cp = b0 & (0x7Fu >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if (pos + k >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[pos + k]);
    if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  *code = cp;
  return len;
}

// The maximal prefix of a broken sequence, so that it becomes a single U+FFFD.
std::size_t broken_sequence_length(std::string_view s, std::size_t pos) {
  // Meant for a position where valid_sequence_length gave 0; the second-byte bounds here must stay
  // equal to the ones there.
  const auto b0 = static_cast<unsigned char>(s[pos]);
  std::size_t need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  // Starts at 1 so that the caller moves on. E2 82 before an 'A' gives 2, but F0 80 gives 1, since
  // 80 is below the bound 90.
  std::size_t len = 1;
  while (len < need && pos + len < s.size()) {
    const auto b = static_cast<unsigned char>(s[pos + len]);
    if (len == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
    ++len;
  }
  return len;
}

}  // namespace

// Takes code points, not bytes: U+0085 arrives as C2 85, while a lone byte 85 decodes to U+FFFD
// and is not white space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// pos must lie inside the text. A malformed sequence yields one U+FFFD per byte here, unlike in
// to_valid_utf8, which replaces a broken prefix as a whole.
Utf8Char decode_utf8_at(std::string_view text, std::size_t pos) {
  char32_t code = 0;
  const std::size_t len = valid_sequence_length(text, pos, &code);
  if (len == 0) return {0xFFFD, 1};
  return {code, len};
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto ch = decode_utf8_at(text, begin);
    if (!is_white_space(ch.code)) break;
    begin += ch.length;
  }
  // Scans forward and remembers the end of the last character that is not white space; text of
  // white space alone gives an empty view.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    const auto ch = decode_utf8_at(text, pos);
    pos += ch.length;
    if (!is_white_space(ch.code)) end = pos;
  }
  return text.substr(begin, end - begin);
}

bool text_has_whitespace(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto ch = decode_utf8_at(text, pos);
    if (is_white_space(ch.code)) return true;
    pos += ch.length;
  }
  return false;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  // npos means that no piece is open, so runs of white space produce no empty pieces.
  std::size_t start = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto ch = decode_utf8_at(text, pos);
    if (is_white_space(ch.code)) {
      if (start != std::string_view::npos) pieces.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += ch.length;
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

// Changes only the bytes A to Z, so the length stays the same and multi-byte characters are
// untouched.
std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         ascii_lowercase(text.substr(0, prefix.size())) == ascii_lowercase(prefix);
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  // With equal sizes, a matching prefix is the whole string.
  return a.size() == b.size() && starts_with_ascii_ci(a, b);
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t code = 0;
    const std::size_t len = valid_sequence_length(text, pos, &code);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t code = 0;
    const std::size_t len = valid_sequence_length(text, pos, &code);
    if (len != 0) {
      out.append(text.substr(pos, len));
      pos += len;
    } else {
      out += "\xEF\xBF\xBD";
      // One U+FFFD stands for the whole broken prefix; the byte that broke it is examined again on
      // the next round.
      pos += broken_sequence_length(text, pos);
    }
  }
  return out;
}

// Picks the shortest form by range: U+20AC is below 0x10000 and gives E2 82 AC. The value is not
// checked, so callers must pass a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace tolv
