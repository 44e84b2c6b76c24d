// Operations on one scanned page image held in memory: quarter-turn rotation, conversion to
// TIFF, the blank-page test and a small JPEG preview as a data URL. Pure and CPU-bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "print_core/document/image_decode.hpp"
#include "print_core/model/error_record.hpp"
#include "print_core/result.hpp"

namespace tolv {

// Clockwise by `degrees` modulo 360 and re-encoded as JPEG (quality 90). 0 returns the
// input unchanged without reading it; an angle that is no multiple of 90 only re-encodes.
Result<std::vector<std::uint8_t>> rotate_scanned_page(ByteView page, std::uint16_t degrees);

// rotate_scanned_page together with the new page's size, its preview (make_preview_data_url
// with `preview_box`) and its blank test, all from the one decode: the preview and the blank
// test read the turned pixels instead of decoding the new JPEG again. Angle 0 keeps the bytes
// and reads them as they are.
struct RotatedScannedPage {
  std::vector<std::uint8_t> jpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::string> preview_data_url;
  bool blank = false;
};
Result<RotatedScannedPage> rotate_scanned_page_with_preview(ByteView page, std::uint16_t degrees,
                                                            std::uint32_t preview_box);

// The page as a TIFF file in its decoded colour layout (recorded orientation not applied).
Result<std::vector<std::uint8_t>> encode_page_as_tiff(ByteView page);

// True when the page is (nearly) empty paper; an unreadable image is not blank.
bool is_blank_page(ByteView page);

// "data:image/jpeg;base64,..." of the image scaled to fit a box × box square (quality 78,
// alpha dropped); nothing when the image cannot be read.
std::optional<std::string> make_preview_data_url(ByteView image, std::uint32_t box);

}  // namespace tolv
