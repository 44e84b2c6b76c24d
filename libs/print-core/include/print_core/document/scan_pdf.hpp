// Scan PDF assembly: the JPEG pages of a scan become one PDF, one page each, every JPEG
// carried unchanged as a DCT image and the page sized from the pixels and the resolution.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/document/pdf_writer.hpp"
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

namespace document_detail {
struct ScanPdfParts;
}

// A scan PDF whose pages were all checked, written on request. It views the pages, which must
// outlive it; its bytes are those the assembly gives for the same pages.
class ScanPdfPlan {
 public:
  explicit ScanPdfPlan(std::shared_ptr<const document_detail::ScanPdfParts> parts);
  // Hands the file to `sink` as it is made, each page's JPEG as the caller holds it; false when
  // the sink stopped the writing.
  bool write_to(const pdf::ByteSink& sink) const;
  std::string bytes() const;

 private:
  std::shared_ptr<const document_detail::ScanPdfParts> parts_;
};

// As assemble_pdf_from_jpeg_pages, for pages held elsewhere (no page is copied).
Result<ScanPdfPlan> plan_pdf_from_jpeg_pages(const std::vector<std::string_view>& pages,
                                             std::uint32_t resolution_dpi, bool duplex);

std::vector<std::string_view> page_views(const std::vector<std::string>& pages);

}  // namespace tolv
