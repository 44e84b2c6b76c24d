// The JSON replies of the macOS helper program and their strict readers: nesting at most 127
// levels, nothing but JSON white space after the value, unknown keys ignored, repeated or
// missing required keys refused, and a record also accepted as an array of its values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/result.hpp"

namespace tolv {

// A reply the readers refuse; the description names the fault with its line and column.
struct BridgeJsonError {
  std::string description;
};

struct RasterPageJson {
  std::string file;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string color_space;  // exactly "gray": one sample per pixel; anything else: RGB
  std::uint32_t dpi = 0;

  friend bool operator==(const RasterPageJson&, const RasterPageJson&) = default;
};

struct RasterManifestJson {
  std::vector<RasterPageJson> pages;

  friend bool operator==(const RasterManifestJson&, const RasterManifestJson&) = default;
};

struct IcaScannerJson {
  std::string name;
  std::optional<std::string> uuid;
  std::string transport;  // "usb" marks a USB scanner
  std::optional<std::int64_t> usb_vendor_id;
  std::optional<std::int64_t> usb_product_id;
  std::optional<std::string> location;

  friend bool operator==(const IcaScannerJson&, const IcaScannerJson&) = default;
};

struct IcaScanJson {
  std::vector<std::string> pages;  // page image paths in page order
  bool partial = false;
  bool actual_duplex = false;
  std::optional<std::uint32_t> actual_dpi;

  friend bool operator==(const IcaScanJson&, const IcaScanJson&) = default;
};

Result<RasterManifestJson, BridgeJsonError> parse_raster_manifest_json(std::string_view bytes);
Result<std::vector<IcaScannerJson>, BridgeJsonError> parse_ica_scanners_json(std::string_view bytes);
Result<IcaScanJson, BridgeJsonError> parse_ica_scan_json(std::string_view bytes);

}  // namespace tolv
