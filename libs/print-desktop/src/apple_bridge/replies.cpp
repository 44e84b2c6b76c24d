#include "print_desktop/apple_bridge/replies.hpp"

#include "apple_bridge/strict_json.hpp"
#include "print_core/document/ocr_line.hpp"

namespace tolv {
namespace {

using bridge_json::JsonError;
using bridge_json::Value;

// Assigns a decoded field or carries the reader's error out of the enclosing function.
#define TOLV_READ(target, expression)                   \
  do {                                                  \
    auto tolv_read_result = (expression);               \
    if (!tolv_read_result) {                            \
      return fail(std::move(tolv_read_result).error()); \
    }                                                   \
    target = std::move(*tolv_read_result);              \
  } while (0)

bool is_null(const Value* slot) { return slot == nullptr || slot->type == Value::Type::Null; }

template <class T, class Reader>
Result<std::optional<T>, JsonError> nullable(const Value* slot, Reader reader) {
  if (is_null(slot)) {
    return std::optional<T>();
  }
  auto value = reader(*slot);
  if (!value) {
    return fail(std::move(value).error());
  }
  return std::optional<T>(std::move(*value));
}

template <class T, class Reader>
Result<std::vector<T>, JsonError> list_of(const Value& value, Reader reader) {
  auto items = bridge_json::as_array(value);
  if (!items) {
    return fail(std::move(items).error());
  }
  std::vector<T> out;
  out.reserve((*items)->size());
  for (const Value& item : **items) {
    auto element = reader(item);
    if (!element) {
      return fail(std::move(element).error());
    }
    out.push_back(std::move(*element));
  }
  return out;
}

Result<RasterPageJson, JsonError> read_raster_page(const Value& value) {
  std::vector<const Value*> s;
  TOLV_READ(s,
            bridge_json::record_slots(
                value, "RasterPageJson",
                {{"file", true}, {"width", true}, {"height", true}, {"color_space", true}, {"dpi", true}}));
  RasterPageJson page;
  TOLV_READ(page.file, bridge_json::as_string(*s[0]));
  TOLV_READ(page.width, bridge_json::as_u32(*s[1]));
  TOLV_READ(page.height, bridge_json::as_u32(*s[2]));
  TOLV_READ(page.color_space, bridge_json::as_string(*s[3]));
  TOLV_READ(page.dpi, bridge_json::as_u32(*s[4]));
  return page;
}

Result<RasterManifestJson, JsonError> read_manifest(const Value& value) {
  std::vector<const Value*> s;
  TOLV_READ(s, bridge_json::record_slots(value, "RasterManifestJson", {{"pages", true}}));
  RasterManifestJson manifest;
  TOLV_READ(manifest.pages, list_of<RasterPageJson>(*s[0], read_raster_page));
  return manifest;
}

Result<IcaScannerJson, JsonError> read_scanner(const Value& value) {
  std::vector<const Value*> s;
  TOLV_READ(s, bridge_json::record_slots(value, "IcaScannerJson",
                                         {{"name", true},
                                          {"uuid", false},
                                          {"transport", true},
                                          {"usb_vendor_id", false},
                                          {"usb_product_id", false},
                                          {"location", false}}));
  IcaScannerJson scanner;
  TOLV_READ(scanner.name, bridge_json::as_string(*s[0]));
  TOLV_READ(scanner.uuid, nullable<std::string>(s[1], bridge_json::as_string));
  TOLV_READ(scanner.transport, bridge_json::as_string(*s[2]));
  TOLV_READ(scanner.usb_vendor_id, nullable<std::int64_t>(s[3], bridge_json::as_i64));
  TOLV_READ(scanner.usb_product_id, nullable<std::int64_t>(s[4], bridge_json::as_i64));
  TOLV_READ(scanner.location, nullable<std::string>(s[5], bridge_json::as_string));
  return scanner;
}

Result<OcrLine, JsonError> read_ocr_line(const Value& value) {
  std::vector<const Value*> s;
  TOLV_READ(s, bridge_json::record_slots(
                   value, "OcrLine",
                   {{"text", true}, {"x", true}, {"y", true}, {"width", true}, {"height", true}}));
  OcrLine line;
  TOLV_READ(line.text, bridge_json::as_string(*s[0]));
  TOLV_READ(line.x, bridge_json::as_f32(*s[1]));
  TOLV_READ(line.y, bridge_json::as_f32(*s[2]));
  TOLV_READ(line.width, bridge_json::as_f32(*s[3]));
  TOLV_READ(line.height, bridge_json::as_f32(*s[4]));
  return line;
}

Result<IcaScanJson, JsonError> read_scan(const Value& value) {
  std::vector<const Value*> s;
  TOLV_READ(s, bridge_json::record_slots(
                   value, "IcaScanJson",
                   {{"pages", true}, {"partial", false}, {"actual_duplex", false}, {"actual_dpi", false}}));
  IcaScanJson scan;
  TOLV_READ(scan.pages, list_of<std::string>(*s[0], bridge_json::as_string));
  // Left out means false; null is refused for these two.
  if (s[1] != nullptr) {
    TOLV_READ(scan.partial, bridge_json::as_bool(*s[1]));
  }
  if (s[2] != nullptr) {
    TOLV_READ(scan.actual_duplex, bridge_json::as_bool(*s[2]));
  }
  TOLV_READ(scan.actual_dpi, nullable<std::uint32_t>(s[3], bridge_json::as_u32));
  return scan;
}

template <class T, class Reader>
Result<T, BridgeJsonError> read_document(std::string_view bytes, Reader reader) {
  auto document = bridge_json::parse(bytes);
  if (!document) {
    return fail(BridgeJsonError{std::move(document).error().description});
  }
  auto value = reader(*document);
  if (!value) {
    return fail(BridgeJsonError{std::move(value).error().description});
  }
  return std::move(*value);
}

#undef TOLV_READ

}  // namespace

Result<RasterManifestJson, BridgeJsonError> parse_raster_manifest_json(std::string_view bytes) {
  return read_document<RasterManifestJson>(bytes, read_manifest);
}

Result<std::vector<IcaScannerJson>, BridgeJsonError> parse_ica_scanners_json(std::string_view bytes) {
  return read_document<std::vector<IcaScannerJson>>(
      bytes, [](const Value& v) { return list_of<IcaScannerJson>(v, read_scanner); });
}

Result<std::vector<OcrLine>, BridgeJsonError> parse_ocr_lines_json(std::string_view bytes) {
  return read_document<std::vector<OcrLine>>(
      bytes, [](const Value& v) { return list_of<OcrLine>(v, read_ocr_line); });
}

Result<IcaScanJson, BridgeJsonError> parse_ica_scan_json(std::string_view bytes) {
  return read_document<IcaScanJson>(bytes, read_scan);
}

}  // namespace tolv
