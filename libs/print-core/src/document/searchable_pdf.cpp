#include "print_core/document/searchable_pdf.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "document/scan_pdf_layout.hpp"
#include "print_core/document/pdf_writer.hpp"
#include "print_core/document/scan_pdf.hpp"
#include "print_core/sanitize/unicode_text.hpp"

namespace tolv {
namespace {

constexpr std::uint32_t kFontObject = 3;
constexpr std::uint32_t kFirstPageObject = 4;
constexpr float kMinFontSizePt = 6.0f;
constexpr float kMaxFontSizePt = 72.0f;

// Printable ASCII other than the space stays; everything else becomes a space, then trimmed.
std::string clean_ocr_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8_at(text, i);
    out.push_back(c.code >= 33 && c.code <= 126 ? static_cast<char>(c.code) : ' ');
    i += c.length;
  }
  const auto first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of(' ');
  return out.substr(first, last - first + 1);
}

std::string text_layer(const std::vector<OcrLine>& lines, const document_detail::ScanPageLayout& page) {
  std::string out = "\nBT\n3 Tr";
  for (const OcrLine& line : lines) {
    if (!std::isfinite(line.x) || !std::isfinite(line.y) || !std::isfinite(line.height)) continue;
    const std::string text = clean_ocr_text(line.text);
    if (text.empty()) continue;
    const float size = std::clamp(line.height * page.height_pt, kMinFontSizePt, kMaxFontSizePt);
    const float x = std::clamp(line.x * page.width_pt, 0.0f, page.width_pt);
    const float y = std::clamp(line.y * page.height_pt, 0.0f, page.height_pt);
    out += fmt::format("\n/F1 {} Tf\n", pdf::format_number(size));
    if (page.rotated) {
      // The viewer turns the page by 180 degrees; the text turns with it and stays in place.
      out += fmt::format("-1 0 0 -1 {} {} Tm", pdf::format_number(page.width_pt - x),
                         pdf::format_number(page.height_pt - y));
    } else {
      out += fmt::format("1 0 0 1 {} {} Tm", pdf::format_number(x), pdf::format_number(y));
    }
    out += fmt::format("\n{} Tj", pdf::literal_string(text));
  }
  out += "\nET";
  return out;
}

}  // namespace

Result<ScanPdfPlan> plan_searchable_pdf(const std::vector<std::string_view>& pages,
                                        const std::vector<std::vector<OcrLine>>& ocr_lines,
                                        std::uint32_t resolution_dpi, bool duplex) {
  if (pages.empty()) {
    return fail(error_record_new_stop(ErrorKind::ScanTransfer,
                                      "No pages were captured to assemble into a PDF.", "empty jpeg_pages"));
  }
  const bool any_text =
      std::any_of(ocr_lines.begin(), ocr_lines.end(), [](const auto& l) { return !l.empty(); });
  if (!any_text) return plan_pdf_from_jpeg_pages(pages, resolution_dpi, duplex);

  auto layout = document_detail::lay_out_scan_pages(
      pages, resolution_dpi, duplex, "Scanned JPEG could not be inspected for searchable PDF assembly.");
  if (!layout) return fail(std::move(layout).error());

  auto parts = std::make_shared<document_detail::ScanPdfParts>();
  parts->layout = std::move(layout).value();
  parts->options.first_page_object = kFirstPageObject;
  parts->options.font_object = kFontObject;
  parts->options.text_layer = [ocr_lines](std::size_t k,
                                          const document_detail::ScanPageLayout& page) -> std::string {
    if (k >= ocr_lines.size() || ocr_lines[k].empty()) return {};
    return text_layer(ocr_lines[k], page);
  };
  return ScanPdfPlan(std::move(parts));
}

Result<std::string> assemble_searchable_pdf(const std::vector<std::string>& pages,
                                            const std::vector<std::vector<OcrLine>>& ocr_lines,
                                            std::uint32_t resolution_dpi, bool duplex) {
  auto plan = plan_searchable_pdf(page_views(pages), ocr_lines, resolution_dpi, duplex);
  if (!plan) return fail(std::move(plan).error());
  return plan->bytes();
}

}  // namespace tolv
