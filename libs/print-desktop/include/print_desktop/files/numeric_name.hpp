// The sort key of file names that a scanner or helper numbers itself ("page2" before
// "page10"): the digits of the name read as one number, then the name's bytes.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tolv {

struct NumericNameKey {
  std::uint64_t number = 0;  // all ASCII digits of the name run together; 0 when none or too long
  std::string name;          // the last path component; empty when absent or not valid UTF-8

  friend bool operator==(const NumericNameKey&, const NumericNameKey&) = default;
  friend std::strong_ordering operator<=>(const NumericNameKey& a, const NumericNameKey& b) {
    if (auto order = a.number <=> b.number; order != 0) {
      return order;
    }
    return a.name.compare(b.name) <=> 0;
  }
};

NumericNameKey numeric_name_key(const std::filesystem::path& path);

// Stable sort by numeric_name_key of each path.
void sort_by_numeric_name(std::vector<std::filesystem::path>& paths);

}  // namespace tolv
