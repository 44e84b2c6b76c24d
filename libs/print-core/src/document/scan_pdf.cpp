/*
 * Builds a PDF with one page for each scanned JPEG, placing the compressed bytes in the file as
 * they are. Planning comes first: each page's header is read, its size in points worked out and
 * its colour space found, so bad input is refused before any output starts. The resulting plan
 * holds this layout in shared, read-only form and can be written to a sink or into a string. Both
 * ways run the same object writer, which relies on a fixed numbering of the PDF objects.
 */
#include "print_core/document/scan_pdf.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "document/scan_pdf_layout.hpp"
#include "print_core/document/image_decode.hpp"
#include "print_core/document/pdf_writer.hpp"

namespace tolv {
namespace document_detail {

constexpr std::uint32_t kMinScanDpi = 72;
constexpr std::uint32_t kMaxScanDpi = 1200;

// Keeps a missing or absurd resolution from producing huge or tiny pages: 0 is treated as 72 and
// 2400 as 1200.
std::uint32_t effective_scan_dpi(std::uint32_t dpi) { return std::clamp(dpi, kMinScanDpi, kMaxScanDpi); }

// The pages are laid out in order, and the first one that cannot be used fails the whole document.
// The caller supplies the message for an unreadable header, so it can name its own task.
Result<std::vector<ScanPageLayout>> lay_out_scan_pages(const std::vector<std::string_view>& pages,
                                                       std::uint32_t dpi, bool duplex,
                                                       std::string_view inspect_message) {
  const auto scale = static_cast<float>(effective_scan_dpi(dpi));
  std::vector<ScanPageLayout> layout;
  layout.reserve(pages.size());
  for (std::size_t k = 0; k < pages.size(); ++k) {
    // Header only: the JPEG is carried as it is, never decoded.
    auto size = read_image_header(byte_view(pages[k]), ImageFormat::Jpeg);
    if (!size) {
      return fail(error_record_with_detail_stop(ErrorKind::ScanTransfer, inspect_message,
                                                std::move(size).error().text));
    }
    const auto width = static_cast<std::int32_t>(size->width);
    const auto height = static_cast<std::int32_t>(size->height);
    if (width <= 0 || height <= 0) {
      return fail(error_record_with_detail_stop(ErrorKind::ScanTransfer,
                                                "Scanned JPEG reported invalid image dimensions.",
                                                fmt::format("dims={}x{}", width, height)));
    }
    ScanPageLayout page;
    page.jpeg = pages[k];
    page.width_px = width;
    page.height_px = height;
    page.color_space = jpeg_color_space(pages[k]);
    // A point is 1/72 inch, so pixels × 72 / dpi gives the page size: 2480 pixels at 300 dpi make
    // 595.2 points.
    page.width_pt = static_cast<float>(width) * 72.0f / scale;
    page.height_pt = static_cast<float>(height) * 72.0f / scale;
    // The index starts at 0, so odd values are the second, fourth and later even-numbered pages,
    // the back sides of a duplex scan.
    page.rotated = duplex && k % 2 == 1;
    layout.push_back(page);
  }
  return layout;
}

// Object 1 is the catalog and object 2 the page tree. Each page then takes three numbers in a row:
// the page, its content stream and its image. If the first page object were 3, page 0 would use 3
// to 5 and page 1 would use 6 to 8. A font object needs a number outside all of these.
void write_scan_pdf(const ScanPdfParts& parts, pdf::PdfWriter& writer) {
  const std::vector<ScanPageLayout>& layout = parts.layout;
  const ScanPdfOptions& options = parts.options;
  writer.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t k = 0; k < layout.size(); ++k) {
    if (k > 0) kids += ' ';
    // The page tree refers to pages that are written later, which works because their numbers
    // follow from the index alone.
    kids += pdf::reference(static_cast<std::uint32_t>(options.first_page_object + 3 * k));
  }
  writer.add_object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, layout.size()));
  // A font number of 0 means no font, and the pages then carry no font resource either.
  if (options.font_object != 0) {
    writer.add_object(options.font_object, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  }
  const std::string font_resource =
      options.font_object != 0 ? fmt::format(" /Font << /F1 {} >>", pdf::reference(options.font_object)) : "";

  for (std::size_t k = 0; k < layout.size(); ++k) {
    const ScanPageLayout& page = layout[k];
    const auto page_object = static_cast<std::uint32_t>(options.first_page_object + 3 * k);
    const std::string width = pdf::format_number(page.width_pt);
    const std::string height = pdf::format_number(page.height_pt);
    // The back sides are turned by the page's rotation entry, so the viewer does the turning and
    // the JPEG data stays untouched.
    writer.add_object(
        page_object,
        fmt::format("<< /Type /Page /MediaBox [0 0 {} {}] /Parent 2 0 R /Contents {}{} "
                    "/Resources << /XObject << /Im0 {} >>{} >> >>",
                    width, height, pdf::reference(page_object + 1), page.rotated ? " /Rotate 180" : "",
                    pdf::reference(page_object + 2), font_resource));
    // PDF draws an image into a unit square; the matrix stretches that square to the full page.
    // The q and Q pair undoes the scaling, so a text layer added afterwards works in plain points.
    // No line break follows Q, so the added text must begin with white space.
    std::string content = fmt::format("q\n{} 0 0 {} 0 0 cm\n/Im0 Do\nQ", width, height);
    if (options.text_layer) content += options.text_layer(k, page);
    writer.add_stream(page_object + 1, "", content);
    // The DCTDecode filter tells the viewer that the stream is a JPEG, so the size and colour
    // space given here must agree with the JPEG's own header.
    writer.add_stream(page_object + 2,
                      fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /{} "
                                  "/BitsPerComponent 8 /Filter /DCTDecode",
                                  page.width_px, page.height_px, color_space_name(page.color_space)),
                      page.jpeg);
  }
}

}  // namespace document_detail

ScanPdfPlan::ScanPdfPlan(std::shared_ptr<const document_detail::ScanPdfParts> parts)
    : parts_(std::move(parts)) {}

// Writing only reads the shared parts, so the same plan can be written more than once. The 1
// passed at the end is the catalog's object number.
bool ScanPdfPlan::write_to(const pdf::ByteSink& sink) const {
  pdf::PdfWriter writer(sink);
  document_detail::write_scan_pdf(*parts_, writer);
  return std::move(writer).finish_to_sink(1);
}

std::string ScanPdfPlan::bytes() const {
  std::size_t total = 0;
  // An estimate made of the JPEG sizes plus 512 for each page: two pages of 1000 bytes give 3024.
  for (const auto& page : parts_->layout) total += page.jpeg.size() + 512;
  pdf::PdfWriter writer(total);
  document_detail::write_scan_pdf(*parts_, writer);
  return std::move(writer).finish(1);
}

Result<ScanPdfPlan> plan_pdf_from_jpeg_pages(const std::vector<std::string_view>& pages,
                                             std::uint32_t resolution_dpi, bool duplex) {
  // Having no pages is the caller's mistake, so it gets a different error kind from a scan that
  // cannot be read.
  if (pages.empty()) {
    return fail(
        error_record_new(ErrorKind::RefusedInput, "No scanned pages to assemble.", "empty jpeg_pages"));
  }
  auto layout = document_detail::lay_out_scan_pages(pages, resolution_dpi, duplex,
                                                    "Scanned JPEG could not be inspected for PDF assembly.");
  if (!layout) return fail(std::move(layout).error());
  auto parts = std::make_shared<document_detail::ScanPdfParts>();
  parts->layout = std::move(layout).value();
  return ScanPdfPlan(std::move(parts));
}

// The views point into the given strings, which must outlive the result and stay unchanged while
// it is used.
std::vector<std::string_view> page_views(const std::vector<std::string>& pages) {
  return std::vector<std::string_view>(pages.begin(), pages.end());
}

std::string_view color_space_name(JpegColorSpace space) {
  switch (space) {
    case JpegColorSpace::DeviceGray:
      return "DeviceGray";
    case JpegColorSpace::DeviceCMYK:
      return "DeviceCMYK";
    case JpegColorSpace::DeviceRGB:
      break;
  }
  // RGB shares this return with any value outside the enumeration, so a usable name always comes
  // back.
  return "DeviceRGB";
}

// Walks the JPEG's markers until it meets a frame header and reads the number of components there.
// Data that is cut short, malformed or without a frame header is reported as RGB, never as an
// error.
JpegColorSpace jpeg_color_space(std::string_view jpeg) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(jpeg[i]); };
  const std::size_t n = jpeg.size();
  if (n < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return JpegColorSpace::DeviceRGB;
  std::size_t i = 2;
  while (i < n) {
    // Stray bytes between segments are skipped until the next FF.
    if (byte(i) != 0xFF) {
      ++i;
      continue;
    }
    std::size_t m = i + 1;
    while (m < n && byte(m) == 0xFF) ++m;  // fill bytes
    if (m >= n) break;
    const unsigned char marker = byte(m);
    // These markers stand alone with no length field, so reading one would misplace the next step.
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      i = m + 1;
      continue;
    }
    // Compressed data or the end of the image follows, and the frame header has to come before
    // either.
    if (marker == 0xDA || marker == 0xD9) return JpegColorSpace::DeviceRGB;
    // C4, C8 and CC lie within the frame range but are not frame headers; C4, for one, defines
    // Huffman tables.
    const bool start_of_frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (start_of_frame) {
      // FF marker, length (2), precision (1), height (2), width (2), components.
      const std::size_t components = m - 1 + 9;
      if (components >= n) return JpegColorSpace::DeviceRGB;
      switch (byte(components)) {
        case 1:
          return JpegColorSpace::DeviceGray;
        case 4:
          return JpegColorSpace::DeviceCMYK;
        default:
          return JpegColorSpace::DeviceRGB;
      }
    }
    if (m + 2 >= n) return JpegColorSpace::DeviceRGB;
    const std::size_t length = (static_cast<std::size_t>(byte(m + 1)) << 8) | byte(m + 2);
    // The length includes its own two bytes but not the marker, so less than 2 is impossible. A
    // length of 16 puts the next marker at m + 17.
    if (length < 2 || m + 1 + length > n) return JpegColorSpace::DeviceRGB;
    i = m + 1 + length;
  }
  return JpegColorSpace::DeviceRGB;
}

Result<std::string> assemble_pdf_from_jpeg_pages(const std::vector<std::string>& pages,
                                                 std::uint32_t resolution_dpi, bool duplex) {
  // The views refer to the caller's strings, which remain in place until the finished bytes are
  // returned.
  auto plan = plan_pdf_from_jpeg_pages(page_views(pages), resolution_dpi, duplex);
  if (!plan) return fail(std::move(plan).error());
  return plan->bytes();
}

}  // namespace tolv
