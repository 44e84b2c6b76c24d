#include "print_core/ipp_client/ipp_values.hpp"

#include <cstring>
#include <type_traits>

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

}  // namespace

std::optional<std::string> ipp_member_to_string(ipp_attribute_t* attribute, int index) {
  const ipp_tag_t tag = ippGetValueTag(attribute);
  switch (tag) {
    case IPP_TAG_INTEGER:
    case IPP_TAG_ENUM:
      return std::to_string(ippGetInteger(attribute, index));
    case IPP_TAG_BOOLEAN:
      return std::string(ippGetBoolean(attribute, index) ? "true" : "false");
    case IPP_TAG_STRING: {
      int length = 0;
      const void* data = ippGetOctetString(attribute, index, &length);
      if (data == nullptr || length <= 0) return std::string();
      return to_valid_utf8(
          std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(length)));
    }
    case IPP_TAG_RESOLUTION: {
      int feed = 0;
      ipp_res_t units = IPP_RES_PER_INCH;
      const int cross_feed = ippGetResolution(attribute, index, &feed, &units);
      // The units byte comes from the printer and may be any value: read it as a number, not as
      // the enum (a value outside the enum's range is undefined behaviour).
      std::underlying_type_t<ipp_res_t> unit_code = 0;
      std::memcpy(&unit_code, &units, sizeof unit_code);
      return fmt::format("{}x{}{}", cross_feed, feed, unit_code == IPP_RES_PER_CM ? "dpcm" : "dpi");
    }
    default:
      if (is_string_tag(tag)) {
        const char* text = ippGetString(attribute, index, nullptr);
        return std::string(text != nullptr ? text : "");
      }
      return std::nullopt;
  }
}

std::optional<std::string> ipp_value_to_string(ipp_attribute_t* attribute) {
  if (attribute == nullptr || ippGetCount(attribute) < 1) return std::nullopt;
  return ipp_member_to_string(attribute, 0);
}

std::vector<std::string> ipp_values_to_strings(ipp_attribute_t* attribute) {
  std::vector<std::string> texts;
  if (attribute == nullptr) return texts;
  const int count = ippGetCount(attribute);
  for (int i = 0; i < count; ++i) {
    if (auto text = ipp_member_to_string(attribute, i)) texts.push_back(std::move(*text));
  }
  return texts;
}

std::vector<std::int32_t> ipp_integer_values(ipp_attribute_t* attribute) {
  std::vector<std::int32_t> values;
  if (attribute == nullptr) return values;
  const ipp_tag_t tag = ippGetValueTag(attribute);
  if (tag != IPP_TAG_INTEGER && tag != IPP_TAG_ENUM) return values;
  const int count = ippGetCount(attribute);
  for (int i = 0; i < count; ++i) values.push_back(ippGetInteger(attribute, i));
  return values;
}

}  // namespace tolv
