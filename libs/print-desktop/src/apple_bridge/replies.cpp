/*
 * Decodes the helper's JSON replies for rasterizing, scanner listing, text recognition and
 * scanning. Each public parser goes through read_document, which parses the whole text strictly
 * and then hands the root to a reader function. A reader matches a record's members to slots in
 * the order of a field table and converts each slot by its index. The first error ends the reading
 * and is carried up as text with its line and column. The tree and its positions live together in
 * one Reply, which must outlast the readers because the slots point into it.
 */
#include "print_desktop/apple_bridge/replies.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "print_core/document/ocr_line.hpp"
#include "print_core/json/strict_parse.hpp"
#include "print_core/sanitize/unicode_text.hpp"

namespace tolv {
namespace {

using Value = nlohmann::ordered_json;
using json::TextPosition;

// The helper's replies follow the platform reader's rules: nesting up to 127 levels, and every
// error names its line and column.
constexpr std::size_t kMaxDepth = 127;

struct JsonError {
  std::string description;  // "... at line L column C"
};

JsonError error_at(const std::string& message, TextPosition at) {
  return {message + " at line " + std::to_string(at.line) + " column " + std::to_string(at.column)};
}

// Finds the byte offset of the first ill-formed byte, then turns that offset into a position.
// Columns count bytes, not characters, and start again after each newline. For "ab", a newline and
// a bad byte, three bytes are good; the newline sets the column to 0 and the final step makes it
// column 1 of the next line.
TextPosition first_invalid_utf8(std::string_view input) {
  std::size_t good = 0;
  while (good < input.size()) {
    const Utf8Char c = decode_utf8_at(input, good);
    if (c.code == 0xFFFD && c.length == 1) {
      break;  // an ill-formed byte, not a written U+FFFD
    }
    good += c.length;
  }
  TextPosition p;
  for (std::size_t i = 0; i < good; ++i) {
    if (input[i] == '\n') {
      ++p.line;
      p.column = 0;
    } else {
      ++p.column;
    }
  }
  p.column += 1;
  return p;
}

// The order of the tests matters: is_number is also true for integers, so the integer test has to
// come first. Arrays and objects are called "sequence" and "map" in the messages.
const char* type_name(const Value& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return value.get<bool>() ? "boolean `true`" : "boolean `false`";
  if (value.is_number_integer()) return "integer";
  if (value.is_number()) return "floating point";
  if (value.is_string()) return "string";
  if (value.is_array()) return "sequence";
  return "map";
}

// The fields of one record, in table order; a required field must be present.
struct FieldSpec {
  std::string_view name;
  bool required;
};

// One reply, read by the shared strict reader (which keeps every member, so a field given twice
// is found here), with the places that its errors name.
class Reply {
 public:
  static Result<Reply, JsonError> parse(std::string_view input) {
    // Checked before parsing, so a bad byte is reported as such at its own position and not as
    // some syntax error.
    if (!is_valid_utf8(input)) {
      return fail(error_at("invalid unicode code point", first_invalid_utf8(input)));
    }
    Reply reply;
    auto root = json::parse_strict(input, {.max_depth = kMaxDepth, .positions = &reply.positions_});
    if (!root) {
      const json::StrictFailure& failure = root.error();
      using Kind = json::StrictFailure::Kind;
      // NoValue is reported in two ways: empty or all-blank input counts as ended too early, while
      // input that starts with something else is told that a value was expected.
      const bool blank = input.find_first_not_of(" \t\r\n") == std::string_view::npos;
      switch (failure.kind) {
        case Kind::NoValue:
          return fail(error_at(blank ? "EOF while parsing a value" : "expected value", failure.at));
        case Kind::EndOfText:
          return fail(error_at("EOF while parsing a value", failure.at));
        case Kind::Trailing:
          return fail(error_at("trailing characters", failure.at));
        case Kind::TooDeep:
          return fail(error_at("recursion limit exceeded", failure.at));
        case Kind::Syntax:
          break;
      }
      return fail(error_at(failure.description, failure.at));
    }
    reply.root_ = std::move(*root);
    return reply;
  }

  const Value& root() const { return root_; }

  // Matches a record written as an object or as an array of its values to `fields`; one slot
  // per field, nullptr when absent. Unknown keys are ignored.
  Result<std::vector<const Value*>, JsonError> record_slots(const Value& value, std::string_view record_name,
                                                            const std::vector<FieldSpec>& fields) const {
    // The slots point into the parsed tree and own nothing, so they are valid only while that tree
    // lives; the readers copy the values out.
    std::vector<const Value*> slots(fields.size(), nullptr);
    if (value.is_object()) {
      // Counts every member, unknown ones included, because positions_.key takes the member's
      // place in the object. In {"file":1,"x":2,"file":3} the second "file" is found with m at 2.
      std::size_t m = 0;
      for (const auto& [key, member] : value.items()) {
        for (std::size_t f = 0; f < fields.size(); ++f) {
          if (fields[f].name == key) {
            // The slot is compared with nullptr, not with JSON null, so a field first given as
            // null and then again still counts as a duplicate. Repeated unknown keys pass
            // unnoticed.
            if (slots[f] != nullptr) {
              return fail(error_at("duplicate field `" + key + "`", positions_.key(value, m)));
            }
            slots[f] = &member;
          }
        }
        ++m;
      }
      // Goes by table order, so when both "width" and "dpi" are missing from a raster page,
      // "width" is the one named.
      for (std::size_t f = 0; f < fields.size(); ++f) {
        if (fields[f].required && slots[f] == nullptr) {
          return fail(error_at("missing field `" + std::string(fields[f].name) + "`", positions_.end(value)));
        }
      }
      return slots;
    }
    if (value.is_array()) {
      // Ends as the place of the last required field plus one, the shortest array that can hold
      // them all. IcaScanJson needs only its first field and accepts 1 to 4 values. IcaScannerJson
      // needs "transport" in third place, so it accepts 3 to 6, and a scanner without a UUID must
      // write null in second place.
      std::size_t required = 0;
      for (std::size_t f = 0; f < fields.size(); ++f) {
        if (fields[f].required) {
          required = f + 1;
        }
      }
      if (value.size() < required || value.size() > fields.size()) {
        return fail(error_at("invalid length " + std::to_string(value.size()) + ", expected struct " +
                                 std::string(record_name) + " with " + std::to_string(fields.size()) +
                                 " elements",
                             positions_.end(value)));
      }
      // Values are matched by position alone. Slots beyond a shorter array stay nullptr, just like
      // fields left out of an object.
      for (std::size_t i = 0; i < value.size(); ++i) {
        slots[i] = &value[i];
      }
      return slots;
    }
    return fail(error_at(
        std::string("invalid type: ") + type_name(value) + ", expected struct " + std::string(record_name),
        positions_.start(value)));
  }

  Result<std::string, JsonError> as_string(const Value& value) const {
    if (!value.is_string()) {
      return type_error(value, "a string");
    }
    return value.get<std::string>();
  }

  Result<bool, JsonError> as_bool(const Value& value) const {
    if (!value.is_boolean()) {
      return type_error(value, "a boolean");
    }
    return value.get<bool>();
  }

  // A number of the wrong form is a type error and one out of range a value error: 1.5 gives the
  // first, -1 and 4294967296 the second. The range test relies on non-negative integers being
  // stored as unsigned.
  Result<std::uint32_t, JsonError> as_u32(const Value& value) const {
    if (!value.is_number_integer()) {
      return type_error(value, "u32");
    }
    if (!value.is_number_unsigned() ||
        value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
      return value_error(value, "u32");
    }
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  }

  Result<std::int64_t, JsonError> as_i64(const Value& value) const {
    if (!value.is_number_integer()) {
      return type_error(value, "i64");
    }
    // Only unsigned values can be too large: 9223372036854775808 is refused here, where the
    // conversion would otherwise turn it negative. Integers stored as signed already fit.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return value_error(value, "i64");
    }
    return value.get<std::int64_t>();
  }

  // Integers are accepted too, so a coordinate written as 1 reads as 1.0.
  Result<float, JsonError> as_f32(const Value& value) const {
    if (!value.is_number()) {
      return type_error(value, "f32");
    }
    const double d = value.get<double>();
    if (!std::isfinite(d)) {
      return fail(error_at("number out of range", positions_.start(value)));
    }
    return static_cast<float>(d);
  }

  // Hands back a pointer to the same value, not a copy, so it too is valid only while the tree
  // lives.
  Result<const Value*, JsonError> as_array(const Value& value) const {
    if (!value.is_array()) {
      return type_error(value, "a sequence");
    }
    return &value;
  }

 private:
  Failure<JsonError> type_error(const Value& value, const char* expected) const {
    return fail(error_at(std::string("invalid type: ") + type_name(value) + ", expected " + expected,
                         positions_.start(value)));
  }
  Failure<JsonError> value_error(const Value& value, const char* expected) const {
    return fail(
        error_at("invalid value: " + value.dump() + ", expected " + expected, positions_.start(value)));
  }

  Value root_;
  json::ValuePositions positions_;
};

// Assigns a decoded field or carries the reader's error out of the enclosing function.
#define TOLV_READ(target, expression)                   \
  do {                                                  \
    auto tolv_read_result = (expression);               \
    if (!tolv_read_result) {                            \
      return fail(std::move(tolv_read_result).error()); \
    }                                                   \
    target = std::move(*tolv_read_result);              \
  } while (0)

// For optional fields, a field left out and a field written as null mean the same.
bool is_null(const Value* slot) { return slot == nullptr || slot->is_null(); }

// The reader runs only on a value that is present and not null, and its error is passed on. A
// "uuid" that is null or left out gives an empty optional, but "uuid": 5 fails and is not taken as
// absent.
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

// The first bad element fails the whole list, and those already decoded are dropped. The reader is
// given the reply as well, because that is where the error positions are kept.
template <class T, class Reader>
Result<std::vector<T>, JsonError> list_of(const Reply& reply, const Value& value, Reader reader) {
  auto items = reply.as_array(value);
  if (!items) {
    return fail(std::move(items).error());
  }
  std::vector<T> out;
  out.reserve((*items)->size());
  for (const Value& item : **items) {
    auto element = reader(reply, item);
    if (!element) {
      return fail(std::move(element).error());
    }
    out.push_back(std::move(*element));
  }
  return out;
}

// The indexes into s follow the order of the field table, so a field added in the middle shifts
// all those after it. All five fields are required, which is why the slots can be dereferenced
// without a test.
Result<RasterPageJson, JsonError> read_raster_page(const Reply& r, const Value& value) {
  std::vector<const Value*> s;
  TOLV_READ(s,
            r.record_slots(
                value, "RasterPageJson",
                {{"file", true}, {"width", true}, {"height", true}, {"color_space", true}, {"dpi", true}}));
  RasterPageJson page;
  TOLV_READ(page.file, r.as_string(*s[0]));
  TOLV_READ(page.width, r.as_u32(*s[1]));
  TOLV_READ(page.height, r.as_u32(*s[2]));
  TOLV_READ(page.color_space, r.as_string(*s[3]));
  TOLV_READ(page.dpi, r.as_u32(*s[4]));
  return page;
}

// An empty page list is valid here; rasterize_pdf_with_helper is what refuses it.
Result<RasterManifestJson, JsonError> read_manifest(const Reply& r, const Value& value) {
  std::vector<const Value*> s;
  TOLV_READ(s, r.record_slots(value, "RasterManifestJson", {{"pages", true}}));
  RasterManifestJson manifest;
  TOLV_READ(manifest.pages, list_of<RasterPageJson>(r, *s[0], read_raster_page));
  return manifest;
}

// The slots for "name" and "transport" are sure to be filled and are dereferenced directly. The
// other four may be nullptr and so must go through nullable.
Result<IcaScannerJson, JsonError> read_scanner(const Reply& r, const Value& value) {
  std::vector<const Value*> s;
  TOLV_READ(s, r.record_slots(value, "IcaScannerJson",
                              {{"name", true},
                               {"uuid", false},
                               {"transport", true},
                               {"usb_vendor_id", false},
                               {"usb_product_id", false},
                               {"location", false}}));
  IcaScannerJson scanner;
  TOLV_READ(scanner.name, r.as_string(*s[0]));
  TOLV_READ(scanner.uuid, nullable<std::string>(s[1], [&](const Value& v) { return r.as_string(v); }));
  TOLV_READ(scanner.transport, r.as_string(*s[2]));
  TOLV_READ(scanner.usb_vendor_id, nullable<std::int64_t>(s[3], [&](const Value& v) { return r.as_i64(v); }));
  TOLV_READ(scanner.usb_product_id,
            nullable<std::int64_t>(s[4], [&](const Value& v) { return r.as_i64(v); }));
  TOLV_READ(scanner.location, nullable<std::string>(s[5], [&](const Value& v) { return r.as_string(v); }));
  return scanner;
}

// Text and box are all required, so one line without its height fails the whole recognition reply.
Result<OcrLine, JsonError> read_ocr_line(const Reply& r, const Value& value) {
  std::vector<const Value*> s;
  TOLV_READ(s, r.record_slots(value, "OcrLine",
                              {{"text", true}, {"x", true}, {"y", true}, {"width", true}, {"height", true}}));
  OcrLine line;
  TOLV_READ(line.text, r.as_string(*s[0]));
  TOLV_READ(line.x, r.as_f32(*s[1]));
  TOLV_READ(line.y, r.as_f32(*s[2]));
  TOLV_READ(line.width, r.as_f32(*s[3]));
  TOLV_READ(line.height, r.as_f32(*s[4]));
  return line;
}

// Only "pages" is required: {"pages":["1.jpg"]} gives one page, both flags false and no
// resolution. Unlike the two flags, "actual_dpi" may be written as null.
Result<IcaScanJson, JsonError> read_scan(const Reply& r, const Value& value) {
  std::vector<const Value*> s;
  TOLV_READ(s, r.record_slots(
                   value, "IcaScanJson",
                   {{"pages", true}, {"partial", false}, {"actual_duplex", false}, {"actual_dpi", false}}));
  IcaScanJson scan;
  TOLV_READ(scan.pages, list_of<std::string>(
                            r, *s[0], [](const Reply& reply, const Value& v) { return reply.as_string(v); }));
  // Left out means false; null is refused for these two.
  if (s[1] != nullptr) {
    TOLV_READ(scan.partial, r.as_bool(*s[1]));
  }
  if (s[2] != nullptr) {
    TOLV_READ(scan.actual_duplex, r.as_bool(*s[2]));
  }
  TOLV_READ(scan.actual_dpi, nullable<std::uint32_t>(s[3], [&](const Value& v) { return r.as_u32(v); }));
  return scan;
}

// Joins the two stages and turns either one's error into the public type. The reply is local, so a
// reader's result must own its data and hold no pointer into the tree.
template <class T, class Reader>
Result<T, BridgeJsonError> read_document(std::string_view bytes, Reader reader) {
  auto reply = Reply::parse(bytes);
  if (!reply) {
    return fail(BridgeJsonError{std::move(reply).error().description});
  }
  auto value = reader(*reply, reply->root());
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

// The root of this reply is a bare array, as it is for text lines, while the manifest and the scan
// result are records. The lambda fixes the element reader, so one bad scanner fails the whole
// list.
Result<std::vector<IcaScannerJson>, BridgeJsonError> parse_ica_scanners_json(std::string_view bytes) {
  return read_document<std::vector<IcaScannerJson>>(
      bytes, [](const Reply& r, const Value& v) { return list_of<IcaScannerJson>(r, v, read_scanner); });
}

Result<std::vector<OcrLine>, BridgeJsonError> parse_ocr_lines_json(std::string_view bytes) {
  return read_document<std::vector<OcrLine>>(
      bytes, [](const Reply& r, const Value& v) { return list_of<OcrLine>(r, v, read_ocr_line); });
}

Result<IcaScanJson, BridgeJsonError> parse_ica_scan_json(std::string_view bytes) {
  return read_document<IcaScanJson>(bytes, read_scan);
}

}  // namespace tolv
