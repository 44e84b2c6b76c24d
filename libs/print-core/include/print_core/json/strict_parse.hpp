// The strict JSON text reader behind every record that is read back from text: exactly one
// JSON value with nothing but JSON white space after it, well-formed UTF-8 inside strings.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "print_core/json/json_error.hpp"

namespace tolv::json {

// Parses `text` into a value whose objects keep every member in document order, repeated keys
// included, so that record readers can refuse a field given twice (find() and operator[] see
// the first occurrence; iteration sees all). Syntax errors carry the parser's message.
JsonResult<nlohmann::ordered_json> parse_strict(std::string_view text);

}  // namespace tolv::json
