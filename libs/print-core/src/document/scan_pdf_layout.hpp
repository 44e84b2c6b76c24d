// The page layout shared by the plain and the searchable scan PDF: header checks of the JPEG
// pages, page sizes from the resolution, and the page, content and image objects.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/document/pdf_writer.hpp"
#include "print_core/document/scan_pdf.hpp"

namespace tolv::document_detail {

struct ScanPageLayout {
  std::string_view jpeg;
  std::int32_t width_px = 0;
  std::int32_t height_px = 0;
  JpegColorSpace color_space = JpegColorSpace::DeviceRGB;
  float width_pt = 0;
  float height_pt = 0;
  bool rotated = false;  // Rotate 180, a back side of a two-sided scan
};

std::uint32_t effective_scan_dpi(std::uint32_t dpi);

// Reads every page header before anything is written; `inspect_message` is the message of a
// header that cannot be read.
Result<std::vector<ScanPageLayout>> lay_out_scan_pages(const std::vector<std::string_view>& pages,
                                                       std::uint32_t dpi, bool duplex,
                                                       std::string_view inspect_message);

struct ScanPdfOptions {
  std::uint32_t first_page_object = 3;
  std::uint32_t font_object = 0;  // 0: no font; else a Helvetica font object named F1
  // Appended to the content stream of page k after the image part; may be empty.
  std::function<std::string(std::size_t k, const ScanPageLayout&)> text_layer;
};

// Everything a scan PDF is written from; the pages are views.
struct ScanPdfParts {
  std::vector<ScanPageLayout> layout;
  ScanPdfOptions options;
};

void write_scan_pdf(const ScanPdfParts& parts, pdf::PdfWriter& writer);

}  // namespace tolv::document_detail
