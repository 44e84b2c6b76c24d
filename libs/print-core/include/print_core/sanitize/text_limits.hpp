// Length limits on texts that leave the back end or go into protocol fields.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolv {

// At most `max_chars` Unicode characters; a longer text keeps max_chars - 1 and ends in U+2026.
std::string truncate_to_chars(std::string_view text, std::size_t max_chars);

// The printable ASCII characters (U+0020 to U+007E) of the text, up to `count` of them.
std::string printable_ascii_prefix(std::string_view text, std::size_t count);

}  // namespace tolv
