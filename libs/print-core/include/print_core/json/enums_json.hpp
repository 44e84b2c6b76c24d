// JSON forms of the enumerations: written as their JSON name; the three that are read back
// take the name as a string or as {"name": null}, exactly as written.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "print_core/json/json_error.hpp"
#include "print_core/model/enums.hpp"

namespace tolv {

void to_json(nlohmann::ordered_json& out, DeviceKind value);
void to_json(nlohmann::ordered_json& out, ExecutionAdapter value);
void to_json(nlohmann::ordered_json& out, RouteFamily value);
void to_json(nlohmann::ordered_json& out, Reachability value);
void to_json(nlohmann::ordered_json& out, AttemptStatus value);
void to_json(nlohmann::json& out, DeviceKind value);
void to_json(nlohmann::json& out, ExecutionAdapter value);
void to_json(nlohmann::json& out, RouteFamily value);
void to_json(nlohmann::json& out, Reachability value);
void to_json(nlohmann::json& out, AttemptStatus value);

// Readers for the decode helpers (print_core/json/decode.hpp).
JsonStatus read_value(const nlohmann::ordered_json& value, DeviceKind& out);
JsonStatus read_value(const nlohmann::ordered_json& value, ExecutionAdapter& out);
JsonStatus read_value(const nlohmann::ordered_json& value, AttemptStatus& out);

// For a command argument such as `adapter`: the error names the accepted values.
JsonResult<ExecutionAdapter> execution_adapter_from_value(const nlohmann::ordered_json& value);
JsonResult<ExecutionAdapter> execution_adapter_from_value(const nlohmann::json& value);

}  // namespace tolv
