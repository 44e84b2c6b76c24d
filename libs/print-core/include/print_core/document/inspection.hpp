// Inspection of a file chosen for printing: its kind, size, page count or pixel size, a small
// preview and the plan by which it would reach the chosen printer. Never changes the file
// and never contacts the printer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/document/document_kind.hpp"
#include "print_core/model/capabilities.hpp"
#include "print_core/model/error_record.hpp"
#include "print_core/result.hpp"

namespace tolv {

// The print plan of a file for one printer route.
enum class DeliveryStrategy : std::uint8_t {
  Native,        // sent in its own format
  ConvertPdf,    // converted to PDF first
  RasterizePwg,  // pages rasterised to PWG Raster
  RasterizeUrf,  // pages rasterised to URF
  SystemQueue,   // through the OS print queue and its driver filter
  Unsupported,
};

std::string_view delivery_strategy_id(DeliveryStrategy strategy);

struct DocumentInspection {
  std::string file_path;
  std::string file_name;
  std::string kind_label;
  std::string mime;
  std::uint64_t size_bytes = 0;
  std::optional<std::uint32_t> page_count;
  std::optional<std::uint32_t> width_px;
  std::optional<std::uint32_t> height_px;
  bool printable = false;
  std::string delivery_strategy;
  std::string strategy_summary;
  std::optional<std::string> preview_data_url;

  friend bool operator==(const DocumentInspection&, const DocumentInspection&) = default;
};

struct PrintPlan {
  DeliveryStrategy strategy = DeliveryStrategy::Unsupported;
  std::string_view summary;
};

// Whether the printer takes `mime`: true with no format list (nullptr) or an empty one, else
// when an entry equals it with ASCII case ignored (whole entries, no parameters).
bool accepts_format(const std::vector<std::string>* formats, std::string_view mime);

// The plan for a kind, given the route's format list (nullptr: no capabilities) and whether
// the platform helper that rasterises PDF pages is available.
PrintPlan plan_print_delivery(DocumentKind kind, const std::vector<std::string>* formats,
                              bool apple_bridge_available);

// `document_formats` is the route's document-format list, nullptr when the route has no
// capabilities. Fails only when the file cannot be opened safely or is empty (kind 0).
Result<DocumentInspection> inspect_document(std::string_view path,
                                            const std::vector<std::string>* document_formats,
                                            bool apple_bridge_available);

// As above with the print capabilities of the chosen route (none: no route or no capabilities);
// only their document-format list is read.
Result<DocumentInspection> inspect_document(std::string_view path, const std::optional<PrintCaps>& caps,
                                            bool apple_bridge_available);

// One compact JSON object with the fields in declaration order; absent values are null.
std::string document_inspection_to_json(const DocumentInspection& inspection);

}  // namespace tolv
