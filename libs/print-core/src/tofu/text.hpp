// Text helpers of the trust store and the guard: Unicode white space and ASCII case.
#pragma once

#include <string>
#include <string_view>

namespace tolv::tofu_text {

// Removes Unicode White_Space characters (UTF-8) at both ends.
std::string_view trim(std::string_view text);
// True when the UTF-8 text holds a white space or control character (C0, DEL, C1 and the
// Unicode White_Space set).
bool has_space_or_control(std::string_view text);
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool is_valid_utf8(std::string_view text);

}  // namespace tolv::tofu_text
