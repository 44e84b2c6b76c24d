/*
 * Converts between raw bytes and "%XX" escapes. Encoding asks in_percent_encode_set about each
 * byte, with the set chosen by the URL part being written; decoding needs no set and shares the
 * hex helpers. Both directions work on single bytes and cannot fail.
 */
#include "print_core/uri/percent_encoding.hpp"

namespace tolv {

bool is_ascii_hex_digit(char c) { return hex_digit_value(c) >= 0; }

// The -1 for a non-digit is what is_ascii_hex_digit tests, so callers check with that before doing
// arithmetic on the value.
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The larger sets build on smaller ones: Component includes Userinfo, which includes Path, which
// includes Query. A character added to Query therefore reaches all of these and SpecialQuery, but
// not Fragment, which has its own list.
bool in_percent_encode_set(unsigned char b, PercentEncodeSet set) {
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case PercentEncodeSet::C0Control:
      return false;
    case PercentEncodeSet::Fragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case PercentEncodeSet::Query:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case PercentEncodeSet::SpecialQuery:
      return b == '\'' || in_percent_encode_set(b, PercentEncodeSet::Query);
    case PercentEncodeSet::Path:
      return b == '?' || b == '`' || b == '{' || b == '}' ||
             in_percent_encode_set(b, PercentEncodeSet::Query);
    case PercentEncodeSet::Userinfo:
      return b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= '^') || b == '|' ||
             in_percent_encode_set(b, PercentEncodeSet::Path);
    case PercentEncodeSet::Component:
      // Of these sets only Component contains "%". With the others, existing escapes pass through
      // and are not encoded twice.
      return b == '$' || b == '%' || b == '&' || b == '+' || b == ',' ||
             in_percent_encode_set(b, PercentEncodeSet::Userinfo);
  }
  return true;
}

void percent_encode_append(std::string& out, std::string_view input, PercentEncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : input) {
    const auto b = static_cast<unsigned char>(c);
    if (in_percent_encode_set(b, set)) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    } else {
      out += c;
    }
  }
}

std::string percent_encode(std::string_view input, PercentEncodeSet set) {
  std::string out;
  out.reserve(input.size());
  percent_encode_append(out, input, set);
  return out;
}

// Makes one pass and does not look again at what it wrote, so "%2541" becomes "%41". Incomplete or
// non-hex escapes are copied unchanged. The result may hold any byte, including NUL and ill-formed
// UTF-8, so callers that need text must check it.
std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
        is_ascii_hex_digit(input[i + 2])) {
      out += static_cast<char>(hex_digit_value(input[i + 1]) * 16 + hex_digit_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

}  // namespace tolv
