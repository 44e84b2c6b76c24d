/*
 * Locates the eSCL test data and reads its files byte for byte; a file that cannot be opened reads
 * as an empty string.
 */
#include "escl_fixture.hpp"

#include <fstream>
#include <iterator>

namespace escl_lab {

std::filesystem::path escl_data_dir() { return std::filesystem::path(TOLV_TEST_DATA_DIR) / "escl"; }

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace escl_lab
