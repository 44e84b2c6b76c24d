// JSON forms of the capability records: every key in field order, absent values as null.
// With nlohmann::json (sorted keys) the same content comes out in key order.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "print_core/model/capabilities.hpp"

namespace tolv {

void to_json(nlohmann::ordered_json& out, const IntRange& value);
void to_json(nlohmann::ordered_json& out, const SupplyLevel& value);
void to_json(nlohmann::ordered_json& out, const PrintCaps& value);
void to_json(nlohmann::ordered_json& out, const ScanCaps& value);
void to_json(nlohmann::json& out, const IntRange& value);
void to_json(nlohmann::json& out, const SupplyLevel& value);
void to_json(nlohmann::json& out, const PrintCaps& value);
void to_json(nlohmann::json& out, const ScanCaps& value);

}  // namespace tolv
