/*
 * Converts decoded IPP values to text and integers. ipp_member_to_string handles one value by its
 * syntax tag, and the functions for whole attributes build on it or filter by number tags. A null
 * attribute gives an empty result or false, so callers can pass on the outcome of a lookup without
 * checking it.
 */
#include "print_core/ipp_client/ipp_values.hpp"

#include <fmt/format.h>

#include "print_core/sanitize/unicode_text.hpp"

namespace tolv {
namespace {

bool is_string_tag(ipp_tag_t tag) {
  switch (tag) {
    case IPP_TAG_TEXT:
    case IPP_TAG_NAME:
    case IPP_TAG_TEXTLANG:
    case IPP_TAG_NAMELANG:
    case IPP_TAG_KEYWORD:
    case IPP_TAG_URI:
    case IPP_TAG_URISCHEME:
    case IPP_TAG_CHARSET:
    case IPP_TAG_LANGUAGE:
    case IPP_TAG_MIMETYPE:
      return true;
    default:
      return false;
  }
}

bool is_number_tag(ipp_tag_t tag) { return tag == IPP_TAG_INTEGER || tag == IPP_TAG_ENUM; }

}  // namespace

// Syntaxes without a case here, such as ranges and collections, give no text.
std::optional<std::string> ipp_member_to_string(const IppValue& value) {
  switch (value.tag) {
    case IPP_TAG_INTEGER:
    case IPP_TAG_ENUM:
      return std::to_string(value.integer);
    case IPP_TAG_BOOLEAN:
      return std::string(value.integer != 0 ? "true" : "false");
    case IPP_TAG_STRING:
      // This tag is an octetString, which may hold arbitrary bytes, so it is made valid UTF-8
      // first.
      return to_valid_utf8(value.text());
    case IPP_TAG_RESOLUTION:
      // Values 600 and 1200 per inch give "600x1200dpi". A unit other than per centimetre reads as
      // dpi.
      return fmt::format("{}x{}{}", value.integer, value.upper,
                         value.units == IPP_RES_PER_CM ? "dpcm" : "dpi");
    default:
      if (is_string_tag(value.tag)) return std::string(value.text());
      return std::nullopt;
  }
}

// Looks at the first value only. If that one has no text form the result is empty, even when later
// values have one.
std::optional<std::string> ipp_value_to_string(const IppAttribute* attribute) {
  if (attribute == nullptr || attribute->values.empty()) return std::nullopt;
  return ipp_member_to_string(attribute->values.front());
}

std::vector<std::string> ipp_values_to_strings(const IppAttribute* attribute) {
  std::vector<std::string> texts;
  if (attribute == nullptr) return texts;
  texts.reserve(attribute->values.size());  // no doubling slack on a set of many members
  for (const IppValue& value : attribute->values) {
    // Values without a text form are skipped, so the result can be shorter than the attribute.
    if (auto text = ipp_member_to_string(value)) texts.push_back(std::move(*text));
  }
  return texts;
}

std::vector<std::int32_t> ipp_integer_values(const IppAttribute* attribute) {
  std::vector<std::int32_t> values;
  if (attribute == nullptr) return values;
  for (const IppValue& value : attribute->values) {
    if (is_number_tag(value.tag)) values.push_back(value.integer);
  }
  return values;
}

// Separates a lone integer or enum from a 1setOf, so that state codes are translated only when
// there is exactly one.
bool is_single_number(const IppAttribute* attribute) {
  return attribute != nullptr && attribute->values.size() == 1 && is_number_tag(attribute->values[0].tag);
}

}  // namespace tolv
