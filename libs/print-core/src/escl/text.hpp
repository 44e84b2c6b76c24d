// Small ASCII text helpers shared by the eSCL readers and builders.
#pragma once

#include <string>
#include <string_view>

#include "print_core/sanitize/unicode_text.hpp"  // ascii_lowercase

namespace tolv::escl_detail {

// ASCII white space trimmed at both ends.
inline std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

inline bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace tolv::escl_detail
