// libtiff on memory buffers: a reader over given bytes and a writer into a growing buffer,
// with libtiff's error text captured per handle instead of printed.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "print_core/document/image_decode.hpp"

namespace tolv::image_detail {

struct TiffMemory {
  ByteView input;                       // reading
  std::vector<std::uint8_t>* output{};  // writing
  std::uint64_t pos = 0;
  std::string error = "TIFF error";
};

struct TiffCloser {
  void operator()(TIFF* tif) const {
    if (tif != nullptr) TIFFClose(tif);
  }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// `memory` must outlive the handle. max_alloc bounds every single allocation of libtiff.
TiffHandle open_tiff_reader(TiffMemory& memory, std::uint64_t max_alloc);
TiffHandle open_tiff_writer(TiffMemory& memory);

}  // namespace tolv::image_detail
