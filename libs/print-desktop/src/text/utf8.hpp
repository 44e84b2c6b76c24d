// UTF-8 checks and the lossy decoding used for the output of local programs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolv::text {

bool is_valid_utf8(std::string_view bytes);

// Length in bytes of the longest valid UTF-8 prefix.
std::size_t valid_utf8_prefix(std::string_view bytes);

// The bytes with every invalid sequence replaced by U+FFFD (one per maximal invalid subpart).
std::string lossy_utf8(std::string_view bytes);

// Trims Unicode White_Space from both ends of valid UTF-8 text.
std::string_view trim_unicode(std::string_view text);

// Code points of valid UTF-8 text; an invalid byte yields U+FFFD.
bool contains_control(std::string_view text);      // Unicode category Cc
bool contains_white_space(std::string_view text);  // Unicode White_Space

}  // namespace tolv::text
