// The one JSON writer form of the system: compact (no white space between tokens), UTF-8 kept
// as it is, control characters as \u00xx with lower-case hex. Objects keep the key order of
// the value: field order for ordered_json, ascending byte order for json.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace tolv::json {

// Appends the compact form of `value` to `out`. Never fails on content: bytes that are not
// UTF-8 are written as U+FFFD, so the output is always valid JSON.
void append_compact(std::string& out, const nlohmann::ordered_json& value);
void append_compact(std::string& out, const nlohmann::json& value);

std::string to_compact_string(const nlohmann::ordered_json& value);
std::string to_compact_string(const nlohmann::json& value);

}  // namespace tolv::json
