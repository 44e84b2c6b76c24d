// Reads the pixel size of a JPEG from its frame header with libjpeg, without decoding any
// pixels, for the scan PDFs that carry JPEG pages unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "print_core/result.hpp"

namespace tolv::document_detail {

struct JpegSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// The decoder's message on failure.
Result<JpegSize, std::string> read_jpeg_size(std::string_view jpeg);

}  // namespace tolv::document_detail
