// The macOS helper program "marlowtide-apple-bridge": PDF rasterisation, ImageCaptureCore
// scanning and listing, and on-device OCR. It exists only on macOS; elsewhere every operation
// ends at its first step with its unavailable outcome, before any folder, file or process is
// made. Each operation also takes an explicit AppleBridge, the seam through which tests run a
// stand-in helper. Blocking calls, meant for the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/document/ocr_line.hpp"
#include "print_core/model/error_record.hpp"
#include "print_core/model/scan_ticket.hpp"
#include "print_core/raster/duplex_mode.hpp"
#include "print_desktop/apple_bridge/replies.hpp"
#include "print_desktop/sources/route_inventory.hpp"

namespace tolv {

inline constexpr std::string_view kAppleBridgeProgram = "marlowtide-apple-bridge";

struct AppleBridge {
  std::optional<std::filesystem::path> program;  // none: the helper is unavailable
  // Upper bound on every run's time-out (tests shorten the helper's long waits).
  std::chrono::nanoseconds longest_run = std::chrono::nanoseconds::max();

  // The helper of this machine: never found on this platform.
  static AppleBridge system();
  bool available() const { return program.has_value(); }
};

bool apple_bridge_is_available();

// Rasterises the PDF at `pdf` through the helper at dpi clamped to 150..600 and returns one URF
// stream when `format` is "image/urf" (ASCII case ignored), else one PWG Raster stream. Every
// failure has before_effect set.
Result<std::vector<std::uint8_t>> rasterize_pdf_with_helper(const AppleBridge& bridge,
                                                            const std::filesystem::path& pdf,
                                                            std::string_view format, std::uint32_t dpi,
                                                            DuplexMode duplex, bool gray);
Result<std::vector<std::uint8_t>> rasterize_pdf_with_helper(const std::filesystem::path& pdf,
                                                            std::string_view format, std::uint32_t dpi,
                                                            DuplexMode duplex, bool gray);

struct IcaScanResult {
  std::vector<std::string> pages;  // JPEG files as the helper wrote them; never empty
  bool partial = false;
  bool actual_duplex = false;
  std::optional<std::uint32_t> actual_dpi;
};

// Scans from the ImageCaptureCore scanner named `scanner` (the route's backend token, else its
// display name). After a failed run the complete JPEG pages left in the folder are kept as a
// partial result.
Result<IcaScanResult> ica_scan(const AppleBridge& bridge, std::string_view scanner, const ScanTicket& ticket);
Result<IcaScanResult> ica_scan(std::string_view scanner, const ScanTicket& ticket);

// Recognises the lines of text on one scanned JPEG page.
Result<std::vector<OcrLine>> bridge_ocr(const AppleBridge& bridge, std::string_view page);
Result<std::vector<OcrLine>> bridge_ocr(std::string_view page);

// The helper's ImageCaptureCore scanners as apple_ica routes; every failure gives nothing and
// no issue.
RouteInventory list_ica_scanners(const AppleBridge& bridge, std::chrono::nanoseconds timeout);
RouteInventory list_ica_scanners(std::chrono::nanoseconds timeout);

// Reads the helper's OCR reply: one JSON array of OcrLine records.
Result<std::vector<OcrLine>, BridgeJsonError> parse_ocr_lines_json(std::string_view bytes);

// The regular files directly in `folder` (links followed), in the order the system lists them.
std::vector<std::filesystem::path> list_regular_files(const std::filesystem::path& folder);

}  // namespace tolv
