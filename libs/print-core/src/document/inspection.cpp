/*
 * Describes a chosen file for display before printing: its kind, size, pages or pixels, a preview,
 * and how it would reach the printer. The kind is detected from the first bytes and the extension,
 * and it steers everything after. Content is read further only for PDFs and raster images below a
 * size limit, and a failure there leaves fields absent instead of failing the inspection. The
 * delivery plan depends on the kind, the printer's format list and the bridge flag alone, so a
 * file whose content could not be examined can still be reported as printable.
 */
#include "print_core/document/inspection.hpp"

#include <nlohmann/json.hpp>

#include "print_core/document/image_decode.hpp"
#include "print_core/document/pdf_page_count.hpp"
#include "print_core/document/scan_page.hpp"
#include "print_core/document/selected_file.hpp"
#include "print_core/sanitize/unicode_text.hpp"

namespace tolv {
namespace {

constexpr std::size_t kHeaderBytes = 65'536;
constexpr std::uint64_t kPdfCountLimitBytes = 33'554'432;   // 32 MiB
constexpr std::uint64_t kImageReadLimitBytes = 25'165'824;  // 24 MiB
constexpr std::uint32_t kPreviewBoxPx = 280;

// An unknown list counts as not containing the format, the opposite of accepts_format. Use this
// one where a choice needs the printer to name the format explicitly.
bool contains_format(const std::vector<std::string>* formats, std::string_view mime) {
  if (formats == nullptr) return false;
  for (const auto& entry : *formats) {
    if (equals_ascii_ci(entry, mime)) return true;
  }
  return false;
}

constexpr std::string_view kConvertImage = "Alpha-flatten and convert image to print-ready PDF.";

// Fills dimensions and preview of a raster image; any failure leaves them absent.
void inspect_raster_content(std::string_view content, DocumentInspection& inspection);

}  // namespace

// These ids are written to the delivery_strategy field of the JSON, so changing one changes what
// readers of that output see.
std::string_view delivery_strategy_id(DeliveryStrategy strategy) {
  switch (strategy) {
    case DeliveryStrategy::Native:
      return "native";
    case DeliveryStrategy::ConvertPdf:
      return "convert_pdf";
    case DeliveryStrategy::RasterizePwg:
      return "rasterize_pwg";
    case DeliveryStrategy::RasterizeUrf:
      return "rasterize_urf";
    case DeliveryStrategy::SystemQueue:
      return "system_queue";
    case DeliveryStrategy::Unsupported:
      break;
  }
  return "unsupported";
}

// A missing or empty list means the printer's formats are unknown, and then any format is taken as
// accepted. Comparison ignores ASCII case.
bool accepts_format(const std::vector<std::string>* formats, std::string_view mime) {
  if (formats == nullptr || formats->empty()) return true;
  return contains_format(formats, mime);
}

// Tests run in order of preference and the first match wins. With no format list, PDF, JPEG and
// PNG all come out as Native, because accepts_format says yes to everything.
PrintPlan plan_print_delivery(DocumentKind kind, const std::vector<std::string>* formats,
                              bool apple_bridge_available) {
  using S = DeliveryStrategy;
  switch (kind) {
    case DocumentKind::Pdf:
      if (accepts_format(formats, "application/pdf"))
        return {S::Native, "Printer accepts PDF natively over IPP."};
      // Rasterizing needs both the bridge and an explicit entry in the list. A printer listing
      // only image/urf and image/pwg-raster gets URF when the bridge is available, and the system
      // queue when it is not.
      if (apple_bridge_available && contains_format(formats, "image/urf")) {
        return {S::RasterizeUrf, "Auto-rasterize PDF pages to Apple URF for this AirPrint device."};
      }
      if (apple_bridge_available && contains_format(formats, "image/pwg-raster")) {
        return {S::RasterizePwg, "Auto-rasterize PDF pages to PWG Raster for this printer."};
      }
      return {S::SystemQueue, "Route PDF through OS CUPS queue / driver filter."};
    case DocumentKind::Jpeg:
      if (accepts_format(formats, "image/jpeg")) return {S::Native, "Printer accepts JPEG directly."};
      // Reached only with a non-empty list that lacks image/jpeg, so a plain membership test is
      // enough here.
      if (contains_format(formats, "application/pdf")) {
        return {S::ConvertPdf, "Auto-wrap JPEG as lossless PDF before sending."};
      }
      return {S::RasterizePwg, "Auto-convert JPEG to raster stream."};
    case DocumentKind::Png:
      if (accepts_format(formats, "image/png")) return {S::Native, "Printer accepts PNG directly."};
      return {S::ConvertPdf, kConvertImage};
    case DocumentKind::Gif:
    case DocumentKind::Bmp:
    case DocumentKind::Webp:
    case DocumentKind::Tiff:
      return {S::ConvertPdf, kConvertImage};
    case DocumentKind::Text:
      return {S::ConvertPdf, "Paginate plain text to Courier PDF automatically."};
    case DocumentKind::Heic:
      return {S::Unsupported, "Export HEIC to JPEG or PDF before printing."};
    case DocumentKind::Office:
      return {S::Unsupported, "Export Office file to PDF before printing."};
    case DocumentKind::Archive:
      return {S::Unsupported, "Extract document from archive before printing."};
    case DocumentKind::Unknown:
      break;
  }
  return {S::Unsupported, "Unsupported file format."};
}

// Returns an error only when the file cannot be opened or is empty. A null document_formats stands
// for a printer whose formats are unknown.
Result<DocumentInspection> inspect_document(std::string_view path,
                                            const std::vector<std::string>* document_formats,
                                            bool apple_bridge_available) {
  auto opened = open_selected_file(path, ErrorKind::RefusedInput);
  if (!opened) return fail(std::move(opened).error());
  SelectedFile selected = std::move(opened).value();
  if (selected.size_bytes == 0) {
    return fail(error_record_new(ErrorKind::RefusedInput, "Selected file must be a non-empty regular file.",
                                 "empty file"));
  }

  DocumentInspection inspection;
  // The file was opened with the raw path; this repaired copy is for the report, and may differ
  // from the real path if that is not valid UTF-8.
  inspection.file_path = to_valid_utf8(path);
  const std::string_view name = path_file_name(path);
  inspection.file_name = name.empty() || !is_valid_utf8(name) ? std::string("document") : std::string(name);
  const std::string extension = path_extension_lower(path);
  inspection.size_bytes = selected.size_bytes;

  // One read call for the header: a file that shrank or fails to read simply detects as less.
  std::string header(std::min<std::uint64_t>(selected.size_bytes, kHeaderBytes), '\0');
  const long got = selected.file.read_some(header.data(), header.size());
  // Cuts the zero padding left by a short or failed read, which would otherwise be passed to
  // detection as if it were file content.
  header.resize(got < 0 ? 0 : static_cast<std::size_t>(got));

  const DocumentKind kind = detect_document_kind(header, extension);
  inspection.kind_label = std::string(kind_label(kind));
  inspection.mime = std::string(kind_mime(kind));

  if (kind == DocumentKind::Pdf) {
    if (selected.size_bytes <= kPdfCountLimitBytes) {
      // The header already read is handed over with the file, so reading goes on from the current
      // position and the result still begins at byte 0. The cap is passed again because the file
      // may have grown since its size was taken.
      if (auto content =
              read_remaining_capped(std::move(selected.file), std::move(header), kPdfCountLimitBytes)) {
        inspection.page_count = count_pdf_pages(*content);
      }
    }
  } else if (is_raster_image_kind(kind)) {
    if (selected.size_bytes <= kImageReadLimitBytes) {
      if (auto content =
              read_remaining_capped(std::move(selected.file), std::move(header), kImageReadLimitBytes)) {
        inspect_raster_content(*content, inspection);
      }
    }
    // Set outside the size check, so an image too large to read here still reports one page.
    inspection.page_count = 1;
  }
  selected.file.close();

  const PrintPlan plan = plan_print_delivery(kind, document_formats, apple_bridge_available);
  inspection.printable = plan.strategy != DeliveryStrategy::Unsupported;
  inspection.delivery_strategy = std::string(delivery_strategy_id(plan.strategy));
  inspection.strategy_summary = std::string(plan.summary);
  return inspection;
}

Result<DocumentInspection> inspect_document(std::string_view path, const std::optional<PrintCaps>& caps,
                                            bool apple_bridge_available) {
  // The pointer refers into caps, which outlives the call. Absent caps become null, meaning
  // formats unknown.
  return inspect_document(path, caps ? &caps->document_formats_supported : nullptr, apple_bridge_available);
}

std::string document_inspection_to_json(const DocumentInspection& inspection) {
  // Absent numbers become JSON null, so every key is present in each result. Both branches are
  // wrapped because the conditional needs one common type.
  auto optional_number = [](const std::optional<std::uint32_t>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json json;
  json["file_path"] = inspection.file_path;
  json["file_name"] = inspection.file_name;
  json["kind_label"] = inspection.kind_label;
  json["mime"] = inspection.mime;
  json["size_bytes"] = inspection.size_bytes;
  json["page_count"] = optional_number(inspection.page_count);
  json["width_px"] = optional_number(inspection.width_px);
  json["height_px"] = optional_number(inspection.height_px);
  json["printable"] = inspection.printable;
  json["delivery_strategy"] = inspection.delivery_strategy;
  json["strategy_summary"] = inspection.strategy_summary;
  json["preview_data_url"] = inspection.preview_data_url
                                 ? nlohmann::ordered_json(*inspection.preview_data_url)
                                 : nlohmann::ordered_json(nullptr);
  // Compact output with non-ASCII characters kept as they are. The replace handler puts U+FFFD in
  // place of invalid UTF-8, where the default handler would throw.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

void inspect_raster_content(std::string_view content, DocumentInspection& inspection) {
  // The header as stored: a recorded orientation is not applied to the reported size.
  if (auto header = read_image_header(byte_view(content), std::nullopt)) {
    inspection.width_px = header->width;
    inspection.height_px = header->height;
  }
  // Tried even when the header could not be read, since the two results do not depend on each
  // other.
  inspection.preview_data_url = make_preview_data_url(byte_view(content), kPreviewBoxPx);
}

}  // namespace

}  // namespace tolv
