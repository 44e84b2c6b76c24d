// The duplex choice of a print job as the raster encoders receive it.
#pragma once

#include <cstdint>

namespace tolv {

enum class DuplexMode : std::uint8_t {
  OneSided = 0,
  TwoSidedLongEdge = 1,
  TwoSidedShortEdge = 2,
};

}  // namespace tolv
