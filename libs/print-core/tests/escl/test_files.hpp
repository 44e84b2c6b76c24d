// Reading the eSCL test documents.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace escl_test {

inline std::filesystem::path data_dir() { return std::filesystem::path(TOLV_TEST_DATA_DIR) / "escl"; }

// A file that cannot be opened gives an empty vector, not an error.
inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The span borrows the text's memory, so the text must outlive it. A temporary string lasts only
// until the end of the full expression.
inline std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace escl_test
