#include "print_core/document/text_pdf.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "print_core/document/pdf_writer.hpp"
#include "print_core/sanitize/unicode_text.hpp"

namespace tolv {
namespace {

constexpr float kFontSizePt = 10.0f;
constexpr float kLineAdvancePt = 13.5f;
constexpr float kMarginPt = 48.0f;
constexpr float kCharWidthPt = 6.0f;  // Courier at 10 points
constexpr std::uint64_t kMaxPages = 5000;

struct Layout {
  std::uint32_t columns;
  std::uint32_t lines_per_page;
  std::uint64_t line_ceiling;
};

Layout layout_for(PaperSize paper) {
  const float columns = std::floor((paper.width_pt - 2 * kMarginPt) / kCharWidthPt);
  const float lines = std::floor((paper.height_pt - 2 * kMarginPt) / kLineAdvancePt);
  Layout layout{};
  layout.columns = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::max(columns, 0.0f)), 40);
  layout.lines_per_page = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::max(lines, 0.0f)), 20);
  layout.line_ceiling = layout.lines_per_page * kMaxPages;
  return layout;
}


// Splits at LF (a CR right before it belongs to the break), maps each character and cuts the
// mapped lines into pieces of `columns` bytes, stopping at the line ceiling.
std::vector<std::string> wrap_text(std::string_view text, const Layout& layout) {
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  while (pos < text.size() && pieces.size() < layout.line_ceiling) {
    std::size_t end = text.find('\n', pos);
    const bool has_break = end != std::string_view::npos;
    if (!has_break) end = text.size();
    std::string_view raw = text.substr(pos, end - pos);
    if (has_break && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    pos = has_break ? end + 1 : text.size();

    std::string mapped;
    mapped.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
      const Utf8Char c = decode_utf8_at(raw, i);
      mapped.push_back(pdf_text_char(c.code));
      i += c.length;
    }

    if (mapped.empty()) {
      pieces.emplace_back();
      continue;
    }
    for (std::size_t start = 0; start < mapped.size(); start += layout.columns) {
      if (pieces.size() >= layout.line_ceiling) break;
      pieces.push_back(mapped.substr(start, layout.columns));
    }
  }
  if (pieces.empty()) pieces.emplace_back();
  return pieces;
}

}  // namespace

PaperSize paper_size_points(std::string_view media_name) {
  const std::string name = ascii_lowercase(media_name);
  if (name.find("a4") != std::string::npos) return {595.28f, 841.89f};
  if (name.find("a3") != std::string::npos) return {841.89f, 1190.55f};
  if (name.find("legal") != std::string::npos) return {612.0f, 1008.0f};
  return {612.0f, 792.0f};
}

char pdf_text_char(char32_t character) {
  if (character == U'\t') return ' ';
  if (character < 0x20 || character >= 0x7F) return '?';
  return static_cast<char>(character);
}

std::string text_to_pdf(std::string_view text, std::string_view media_name) {
  const PaperSize paper = paper_size_points(media_name);
  const Layout layout = layout_for(paper);
  const std::vector<std::string> pieces = wrap_text(text, layout);
  const std::size_t page_count = (pieces.size() + layout.lines_per_page - 1) / layout.lines_per_page;

  pdf::PdfWriter writer(pieces.size() * (layout.columns + 16));
  writer.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t k = 0; k < page_count; ++k) {
    if (k > 0) kids += ' ';
    kids += pdf::reference(static_cast<std::uint32_t>(4 + 2 * k));
  }
  writer.add_object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, page_count));
  writer.add_object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");

  const std::string width = pdf::format_number(paper.width_pt);
  const std::string height = pdf::format_number(paper.height_pt);
  const std::string first_baseline = pdf::format_number(paper.height_pt - kMarginPt);
  for (std::size_t k = 0; k < page_count; ++k) {
    const auto page = static_cast<std::uint32_t>(4 + 2 * k);
    writer.add_object(page, fmt::format("<< /Type /Page /MediaBox [0 0 {} {}] /Parent 2 0 R /Contents {} "
                                        "/Resources << /Font << /F1 3 0 R >> >> >>",
                                        width, height, pdf::reference(page + 1)));
    std::string content =
        fmt::format("BT\n/F1 {} Tf\n{} TL\n{} {} Td\n", pdf::format_number(kFontSizePt),
                    pdf::format_number(kLineAdvancePt), pdf::format_number(kMarginPt), first_baseline);
    const std::size_t first = k * layout.lines_per_page;
    const std::size_t last = std::min(pieces.size(), first + layout.lines_per_page);
    for (std::size_t i = first; i < last; ++i) {
      content += pdf::literal_string(pieces[i]);
      content += " Tj\n0 ";
      content += pdf::format_number(-kLineAdvancePt);
      content += " Td\n";
    }
    content += "ET";
    writer.add_stream(page + 1, "", content);
  }
  return std::move(writer).finish(1);
}

}  // namespace tolv
