// What a device advertises it can do: printer and scanner capabilities of one route, with
// their parts (inclusive ranges, marker supplies). Values mostly in the device's vocabulary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolv {

struct IntRange {
  std::uint32_t min = 0;
  std::uint32_t max = 0;

  friend bool operator==(const IntRange&, const IntRange&) = default;
};

struct SupplyLevel {
  std::string name;
  std::optional<std::string> color;
  std::optional<std::uint8_t> percent;  // none when the printer gives no usable level

  friend bool operator==(const SupplyLevel&, const SupplyLevel&) = default;
};

// Capabilities of one printer route; lists keep the printer's order.
struct PrintCaps {
  std::optional<std::string> make_and_model;
  std::string state;  // "idle", "processing", "stopped", "unknown"
  std::vector<std::string> state_reasons;
  bool accepting_jobs = false;
  std::vector<std::string> document_formats_supported;  // MIME types
  std::vector<std::string> sides_supported;
  std::optional<std::string> sides_default;
  std::vector<std::string> media_supported;
  std::optional<std::string> media_default;
  std::vector<std::string> media_ready;
  std::vector<std::string> color_modes_supported;
  std::optional<std::string> color_mode_default;
  std::optional<IntRange> copies_supported;
  std::optional<std::uint32_t> copies_default;
  std::vector<std::uint16_t> orientations_supported;  // IPP enum values
  std::vector<std::string> media_sources_supported;
  std::vector<std::string> media_types_supported;
  std::vector<std::uint16_t> print_qualities_supported;  // IPP enum values
  std::vector<std::string> resolutions_supported;
  std::vector<std::string> print_scalings_supported;
  std::vector<std::string> output_bins_supported;
  std::vector<std::uint16_t> finishings_supported;  // IPP enum values
  bool job_password_supported = false;
  std::vector<std::string> job_password_encryption_supported;
  std::vector<SupplyLevel> supplies;
  bool current = false;  // read by the latest check, not carried over from an earlier catalogue

  friend bool operator==(const PrintCaps&, const PrintCaps&) = default;
};

// Capabilities of one scanner route.
struct ScanCaps {
  std::optional<std::string> make_and_model;
  std::optional<std::string> uuid;
  std::vector<std::string> sources;
  bool feeder_duplex_supported = false;
  std::vector<std::string> formats;  // MIME types
  std::vector<std::string> color_modes;
  std::vector<std::uint32_t> resolutions;  // dots per inch
  std::vector<std::string> page_sizes;
  std::optional<std::uint32_t> max_width_300ths;
  std::optional<std::uint32_t> max_height_300ths;
  bool current = false;

  friend bool operator==(const ScanCaps&, const ScanCaps&) = default;
};

}  // namespace tolv
