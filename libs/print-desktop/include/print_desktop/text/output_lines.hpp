// The lines of a local tool's text output, each without its line ending and trimmed of white
// space, as the listing parsers read them.
#pragma once

#include <string_view>
#include <vector>

#include "print_core/sanitize/unicode_text.hpp"

namespace tolv::text {

inline std::vector<std::string_view> trimmed_output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    const std::size_t newline = text.find('\n', begin);
    std::string_view line =
        text.substr(begin, newline == std::string_view::npos ? std::string_view::npos : newline - begin);
    begin = newline == std::string_view::npos ? text.size() + 1 : newline + 1;
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(trim_white_space(line));
  }
  return lines;
}

}  // namespace tolv::text
