// Reading IPP attribute values as the system's texts and numbers. An attribute stands for its
// value: one value, or a 1setOf when it carries several, whose members may differ in syntax.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/ipp_client/ipp_reply.hpp"

namespace tolv {

// The text form of one value (integer and enum in decimal, resolution as "600x600dpi", strings
// as sent, languages dropped); none for ranges, dates, collections, memberAttrName and
// out-of-band values.
std::optional<std::string> ipp_member_to_string(const IppValue& value);

// The attribute's text: its only value, or the first member of a 1setOf; none when empty.
std::optional<std::string> ipp_value_to_string(const IppAttribute* attribute);

// The texts of every member in order, leaving out members without a text.
std::vector<std::string> ipp_values_to_strings(const IppAttribute* attribute);

// The integer and enum members in order; members of other syntaxes are skipped.
std::vector<std::int32_t> ipp_integer_values(const IppAttribute* attribute);

// The attribute holds exactly one value, and it has one of the two number syntaxes.
bool is_single_number(const IppAttribute* attribute);

}  // namespace tolv
