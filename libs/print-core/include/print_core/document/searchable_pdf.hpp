// Searchable scan PDFs: the scan PDF with an invisible text layer (rendering mode 3) made
// from the OCR lines of each page, so viewers can search and copy what the image shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/document/ocr_line.hpp"
#include "print_core/document/scan_pdf.hpp"
#include "print_core/model/error_record.hpp"
#include "print_core/result.hpp"

namespace tolv {

// `ocr_lines` holds one list per page and may be shorter than `pages`. Without any OCR text the
// result is exactly that of assemble_pdf_from_jpeg_pages.
Result<std::string> assemble_searchable_pdf(const std::vector<std::string>& pages,
                                            const std::vector<std::vector<OcrLine>>& ocr_lines,
                                            std::uint32_t resolution_dpi, bool duplex);
// The same, for pages held elsewhere and written as the file is made (see ScanPdfPlan).
Result<ScanPdfPlan> plan_searchable_pdf(const std::vector<std::string_view>& pages,
                                        const std::vector<std::vector<OcrLine>>& ocr_lines,
                                        std::uint32_t resolution_dpi, bool duplex);

}  // namespace tolv
