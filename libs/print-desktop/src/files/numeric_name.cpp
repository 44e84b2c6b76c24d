/*
 * Sorts paths with a key made from the file name and the number its digits form.
 */
#include "print_desktop/files/numeric_name.hpp"

#include <algorithm>
#include <charconv>

#include "print_core/sanitize/unicode_text.hpp"

namespace tolv {

NumericNameKey numeric_name_key(const std::filesystem::path& path) {
  NumericNameKey key;
  std::string name = path.filename().string();
  if (!is_valid_utf8(name)) {
    name.clear();
  }
  // Digits from the whole name are joined, so "scan2_p10.png" gives 210. With no digits, or a
  // value beyond 64 bits, `key.number` is left unset.
  std::string digits;
  for (const char c : name) {
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
    }
  }
  if (!digits.empty()) {
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error == std::errc() && end == digits.data() + digits.size()) {
      key.number = number;
    }
  }
  key.name = std::move(name);
  return key;
}

// Stable, so paths with equal keys keep their incoming order.
void sort_by_numeric_name(std::vector<std::filesystem::path>& paths) {
  std::stable_sort(paths.begin(), paths.end(),
                   [](const auto& a, const auto& b) { return numeric_name_key(a) < numeric_name_key(b); });
}

}  // namespace tolv
