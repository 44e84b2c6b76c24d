// UTF-8 checks and Unicode white-space trimming for texts that come from files, devices and
// the front end.
#pragma once

#include <string_view>

namespace tolv {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// True for the code points with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t code_point);

// `text` without leading and trailing Unicode white space. Bytes that do not decode as UTF-8
// are not white space and stop the trim.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace tolv
