/*
 * Turns a chosen file into the bytes and MIME type to send to the printer. The file is read whole
 * under a 256 MiB limit, its kind is detected from the first 8 KiB and the extension, and the kind
 * decides the rest. PDFs pass through unchanged, as do JPEG and PNG when the printer accepts them.
 * Other raster images become a one-page PDF and text is laid out as PDF, while the remaining kinds
 * are refused with a message telling the user what to do.
 */
#include "print_core/document/prepare.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "print_core/document/document_kind.hpp"
#include "print_core/document/image_encode.hpp"
#include "print_core/document/image_ops.hpp"
#include "print_core/document/inspection.hpp"
#include "print_core/document/pdf_writer.hpp"
#include "print_core/document/selected_file.hpp"
#include "print_core/document/text_pdf.hpp"
#include "print_core/sanitize/unicode_text.hpp"

namespace tolv {
namespace {

constexpr std::uint64_t kMaxPrintFileBytes = 268'435'456;    // 256 MiB
constexpr std::size_t kMaxUpFrontReserveBytes = 67'108'864;  // 64 MiB
constexpr std::size_t kKindHeaderBytes = 8'192;
constexpr double kPrintPixelTarget = 24'000'000.0;
constexpr int kPrintJpegQuality = 90;
constexpr float kPaperMarginPt = 24.0f;

constexpr std::string_view kTooLarge = "Selected file exceeds the 256 MiB safety limit.";

// Reads the whole file, at most one byte beyond the cap so that growth is noticed.
Result<std::string> read_whole_file(OpenFile& file, std::uint64_t size) {
  std::string content;
  // The reservation stops at 64 MiB; a larger file makes the string grow as data really arrives.
  content.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, kMaxUpFrontReserveBytes)));
  constexpr std::size_t kChunk = 1 << 20;
  const std::size_t cap = kMaxPrintFileBytes + 1;
  while (content.size() < cap) {
    const std::size_t start = content.size();
    const std::size_t want = std::min(kChunk, cap - start);
    // The string is widened before each read and cut back to what arrived. A short read is
    // therefore harmless, and only a read of 0 bytes ends the loop.
    content.resize(start + want);
    const long n = file.read_some(content.data() + start, want);
    if (n < 0) {
      // Saved at once, because building the error record could change errno.
      const int err = errno;
      return fail(
          error_record_new(ErrorKind::UnreadableFile, "Could not read selected file.", std::strerror(err)));
    }
    content.resize(start + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  file.close();
  // The size was checked before reading, so this catches a file that grew in the meantime. The cap
  // of 268435457 bytes is what lets the excess show.
  if (content.size() > kMaxPrintFileBytes) {
    return fail(error_record_new(ErrorKind::RefusedInput, kTooLarge, "size>268435456"));
  }
  return content;
}

// Passes a conversion error on unchanged, or labels the finished bytes as PDF.
Result<PreparedDocument> converted(Result<std::string> pdf, std::string file_name) {
  if (!pdf) return fail(std::move(pdf).error());
  return PreparedDocument{std::move(pdf).value(), "application/pdf", std::move(file_name)};
}

ImageFormat image_format_of(DocumentKind kind) {
  switch (kind) {
    case DocumentKind::Jpeg:
      return ImageFormat::Jpeg;
    case DocumentKind::Gif:
      return ImageFormat::Gif;
    case DocumentKind::Bmp:
      return ImageFormat::Bmp;
    case DocumentKind::Webp:
      return ImageFormat::Webp;
    case DocumentKind::Tiff:
      return ImageFormat::Tiff;
    // Covers PNG itself; the callers pass only raster image kinds.
    default:
      return ImageFormat::Png;
  }
}

}  // namespace

// Limits the picture to about 24 million pixels while keeping its proportions. For 8000x6000 the
// factor is sqrt(24/48) = 0.7071, giving 5656x4242. Rounding down keeps the product within the
// target, and the minimum of 1 stops the short side of a very long, thin image from vanishing.
ImageDimensions print_pixel_size(std::uint32_t width, std::uint32_t height) {
  const double pixels = static_cast<double>(width) * static_cast<double>(height);
  if (pixels <= kPrintPixelTarget) return {width, height};
  const double factor = std::sqrt(kPrintPixelTarget / pixels);
  return {static_cast<std::uint32_t>(std::floor(std::max(width * factor, 1.0))),
          static_cast<std::uint32_t>(std::floor(std::max(height * factor, 1.0)))};
}

// Centres the image on one page of the named paper, inside a margin of 24 points. Transparency is
// flattened before encoding because the result is stored as JPEG.
Result<std::string> image_to_print_pdf(std::string_view image, ImageFormat format,
                                       std::string_view media_name) {
  const ByteView bytes = byte_view(image);
  // Checked from the dimensions first, so an oversized image is refused before memory is spent on
  // decoding it.
  if (auto dims = read_image_dimensions(bytes, format, "Image exceeds the 80 megapixel print safety limit."); !dims) {
    return fail(std::move(dims).error());
  }
  auto decoded = decode_image_with_budget(bytes, format);
  if (!decoded) {
    return fail(error_record_with_detail(ErrorKind::RefusedInput, "Could not decode image file.",
                                         std::move(decoded).error().text));
  }
  DecodedImage upright = std::move(decoded).value();
  const ImageDimensions target = print_pixel_size(upright.width, upright.height);
  if (target.width != upright.width || target.height != upright.height) {
    upright = resize_triangle(upright, target.width, target.height);
  }
  const RgbImage rgb = flatten_to_rgb8(upright);
  upright = {};  // the flattened copy is all that is needed from here
  auto jpeg = encode_jpeg(rgb, kPrintJpegQuality);
  if (!jpeg) {
    return fail(error_record_with_detail(ErrorKind::ConversionLimit, "Could not encode image for printing.",
                                         std::move(jpeg).error().text));
  }

  const PaperSize paper = paper_size_points(media_name);
  const auto iw = static_cast<float>(rgb.width);
  const auto ih = static_cast<float>(rgb.height);
  // Paper narrower than both margins would give zero or less here; the minimum of 1 keeps the
  // scale positive.
  const float available_w = std::max(paper.width_pt - 2 * kPaperMarginPt, 1.0f);
  const float available_h = std::max(paper.height_pt - 2 * kPaperMarginPt, 1.0f);
  // The tighter side decides, and the scale may exceed 1, so small images are enlarged to fill the
  // page. On 612x792 points a 3000x2000 image has min(564/3000, 744/2000) = 0.188. It is drawn
  // 564x376 at x 24, y 208.
  const float scale = std::min(available_w / iw, available_h / ih);
  const float drawn_w = iw * scale;
  const float drawn_h = ih * scale;
  const float x = (paper.width_pt - drawn_w) * 0.5f;
  const float y = (paper.height_pt - drawn_h) * 0.5f;

  // A view into jpeg, which must stay alive until the stream has been added.
  const std::string_view jpeg_bytes(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
  pdf::PdfWriter writer(jpeg_bytes.size());
  // The objects refer to each other by these fixed numbers: 1 is the catalog passed to finish, 2
  // the page tree, 3 the page, 4 its drawing commands and 5 the image. Renumbering one means
  // changing every reference to it.
  writer.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  writer.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  writer.add_object(3, fmt::format("<< /Type /Page /MediaBox [0 0 {} {}] /Parent 2 0 R /Contents 4 0 R "
                                   "/Resources << /XObject << /Im0 5 0 R >> >> >>",
                                   pdf::format_number(paper.width_pt), pdf::format_number(paper.height_pt)));
  // PDF draws an image into a unit square, so the matrix stretches that square to the drawn size
  // and moves its lower left corner to x, y. q and Q keep the change local.
  writer.add_stream(4, "",
                    fmt::format("q\n{} 0 0 {} {} {} cm\n/Im0 Do\nQ", pdf::format_number(drawn_w),
                                pdf::format_number(drawn_h), pdf::format_number(x), pdf::format_number(y)));
  // Width, height and colour space describe the JPEG data and must match it: both come from the
  // flattened RGB image that was encoded.
  writer.add_stream(5,
                    fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB "
                                "/BitsPerComponent 8 /Filter /DCTDecode",
                                rgb.width, rgb.height),
                    jpeg_bytes);
  return std::move(writer).finish(1);
}

// media_name matters only where a PDF is made here; a file passed through keeps its own page size.
Result<PreparedDocument> prepare_print_document(std::string_view path,
                                                const std::vector<std::string>& document_formats,
                                                std::string_view media_name) {
  auto opened = open_selected_file(path, ErrorKind::UnreadableFile);
  if (!opened) return fail(std::move(opened).error());
  SelectedFile selected = std::move(opened).value();
  if (selected.size_bytes == 0) {
    return fail(error_record_new(ErrorKind::UnreadableFile, "Selected file is empty (0 bytes).", "0 bytes"));
  }
  // Refuses by reported size before anything is read; read_whole_file enforces the same limit on
  // the bytes that actually arrive.
  if (selected.size_bytes > kMaxPrintFileBytes) {
    return fail(
        error_record_new(ErrorKind::RefusedInput, kTooLarge, fmt::format("size={}", selected.size_bytes)));
  }
  auto read = read_whole_file(selected.file, selected.size_bytes);
  if (!read) return fail(std::move(read).error());
  std::string content = std::move(read).value();

  const std::string extension = path_extension_lower(path);
  const std::string_view name = path_file_name(path);
  std::string file_name =
      name.empty() || !is_valid_utf8(name) ? std::string("document.pdf") : std::string(name);

  // The first bytes are passed together with the extension, and substr only makes a view, so
  // nothing is copied.
  const DocumentKind kind = detect_document_kind(
      std::string_view(content).substr(0, std::min(content.size(), kKindHeaderBytes)), extension);
  // An empty format list accepts everything, so JPEG and PNG are then sent as they are.
  const auto accepts = [&](std::string_view mime) { return accepts_format(&document_formats, mime); };
  switch (kind) {
    case DocumentKind::Pdf:
      // Sent without consulting the format list.
      return PreparedDocument{std::move(content), "application/pdf", std::move(file_name)};
    case DocumentKind::Jpeg:
    case DocumentKind::Png: {
      const std::string mime(kind_mime(kind));
      if (accepts(mime)) return PreparedDocument{std::move(content), mime, std::move(file_name)};
      return converted(image_to_print_pdf(content, image_format_of(kind), media_name), std::move(file_name));
    }
    case DocumentKind::Gif:
    case DocumentKind::Bmp:
    case DocumentKind::Webp:
    case DocumentKind::Tiff:
      return converted(image_to_print_pdf(content, image_format_of(kind), media_name), std::move(file_name));
    case DocumentKind::Text: {
      // Invalid byte sequences are repaired first, so the layout step receives valid UTF-8.
      const std::string text = to_valid_utf8(content);
      // Releases the original bytes before layout, so that file, repaired text and PDF are not all
      // held at once.
      content = {};
      return PreparedDocument{text_to_pdf(text, media_name), "application/pdf", std::move(file_name)};
    }
    case DocumentKind::Heic:
      return fail(error_record_new(ErrorKind::RefusedInput,
                                   "HEIC photos need macOS conversion first; export as JPEG or PDF.",
                                   "heic requires host sips conversion"));
    case DocumentKind::Office:
      return fail(error_record_new(ErrorKind::RefusedInput,
                                   "Office documents cannot be sent raw; export to PDF first.",
                                   fmt::format("office file .{}", extension)));
    case DocumentKind::Archive:
      return fail(
          error_record_new(ErrorKind::RefusedInput,
                           "Compressed archives cannot be printed directly; extract the document inside.",
                           fmt::format("archive .{}", extension)));
    case DocumentKind::Unknown:
      break;
  }
  return fail(
      error_record_new(ErrorKind::RefusedInput,
                       "Unsupported file type. Print PDF, JPEG, PNG, GIF, BMP, WebP, TIFF, or plain text.",
                       fmt::format("unknown file .{}", extension)));
}

}  // namespace tolv
