// Reading IPP attribute values as the system's texts and numbers. An attribute stands for its
// value: one value, or a 1setOf when it carries several.
#pragma once

#include <cups/ipp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolv {

// The text form of one member of an attribute (integer and enum in decimal, resolution as
// "600x600dpi", strings as sent, languages dropped); none for ranges, dates, collections and
// out-of-band values.
std::optional<std::string> ipp_member_to_string(ipp_attribute_t* attribute, int index);

// The attribute's text: its only value, or the first member of a 1setOf; none when empty.
std::optional<std::string> ipp_value_to_string(ipp_attribute_t* attribute);

// The texts of every member in order, leaving out members without a text.
std::vector<std::string> ipp_values_to_strings(ipp_attribute_t* attribute);

// The integer and enum members in order; other members are skipped.
std::vector<std::int32_t> ipp_integer_values(ipp_attribute_t* attribute);

}  // namespace tolv
