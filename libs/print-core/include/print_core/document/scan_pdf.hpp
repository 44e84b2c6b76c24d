// Scan PDF assembly: the JPEG pages of a scan become one PDF, one page each, every JPEG
// carried unchanged as a DCT image and the page sized from the pixels and the resolution.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/model/error_record.hpp"
#include "print_core/result.hpp"

namespace tolv {

enum class JpegColorSpace : std::uint8_t { DeviceGray, DeviceRGB, DeviceCMYK };

std::string_view color_space_name(JpegColorSpace space);

// From the component count of the first frame header; DeviceRGB when there is none.
JpegColorSpace jpeg_color_space(std::string_view jpeg);

// `pages` are complete JPEG files in page order; `resolution_dpi` is clamped to 72..1200; with
// `duplex` the back sides (second, fourth, ...) are turned by 180 degrees. Any unreadable page
// fails the whole assembly.
Result<std::string> assemble_pdf_from_jpeg_pages(const std::vector<std::string>& pages,
                                                 std::uint32_t resolution_dpi, bool duplex);

}  // namespace tolv
