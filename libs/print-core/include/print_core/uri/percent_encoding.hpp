// Percent-encoding and -decoding with the encode sets of the WHATWG URL Standard.
#pragma once

#include <string>
#include <string_view>

namespace tolv {

enum class PercentEncodeSet {
  C0Control,     // controls and every byte above "~"
  Fragment,      // C0Control and space " < > `
  Query,         // C0Control and space " # < >
  SpecialQuery,  // Query and '
  Path,          // Query and ? ` { }
  Userinfo,      // Path and / : ; = @ [ \ ] ^ |
  Component,     // Userinfo and $ % & + ,
};

bool in_percent_encode_set(unsigned char byte, PercentEncodeSet set);

// Appends the UTF-8 bytes of `input`, each byte of the set written as "%XX" (upper-case hex).
void percent_encode_append(std::string& out, std::string_view input, PercentEncodeSet set);
std::string percent_encode(std::string_view input, PercentEncodeSet set);

// Replaces each "%" followed by two hexadecimal digits with that byte; other bytes stay.
std::string percent_decode(std::string_view input);

bool is_ascii_hex_digit(char c);
int hex_digit_value(char c);  // -1 when not a hexadecimal digit

}  // namespace tolv
