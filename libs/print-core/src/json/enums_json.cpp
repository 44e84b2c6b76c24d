/*
 * Converts enums to and from JSON by name. Writing assigns the result of json_name; reading finds
 * the name's index in a table and casts that index to the enum. DeviceKind, ExecutionAdapter and
 * AttemptStatus go both ways here, while RouteFamily and Reachability are only written.
 */
#include "print_core/json/enums_json.hpp"

#include <nlohmann/json.hpp>

#include "print_core/json/decode.hpp"

namespace tolv {
namespace {

// Relies on each table listing its names in the order of the enumerators' values, counted from
// zero without gaps, because the index becomes the enum value directly. Reordering one side alone
// would silently decode to the wrong enumerator.
template <class E, std::size_t N>
JsonStatus read_enum(const json::Value& value, E& out, std::string_view enum_name,
                     const std::array<std::string_view, N>& names) {
  auto index = json::read_enum_index(value, enum_name, names);
  // Returning before the assignment leaves out as the caller had it when the name is not accepted.
  if (!index) {
    return fail(std::move(index).error());
  }
  out = static_cast<E>(*index);
  return ok;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, DeviceKind value) { out = json_name(value); }
void to_json(nlohmann::ordered_json& out, ExecutionAdapter value) { out = json_name(value); }
void to_json(nlohmann::ordered_json& out, RouteFamily value) { out = json_name(value); }
void to_json(nlohmann::ordered_json& out, Reachability value) { out = json_name(value); }
void to_json(nlohmann::ordered_json& out, AttemptStatus value) { out = json_name(value); }
void to_json(nlohmann::json& out, DeviceKind value) { out = json_name(value); }
void to_json(nlohmann::json& out, ExecutionAdapter value) { out = json_name(value); }
void to_json(nlohmann::json& out, RouteFamily value) { out = json_name(value); }
void to_json(nlohmann::json& out, Reachability value) { out = json_name(value); }
void to_json(nlohmann::json& out, AttemptStatus value) { out = json_name(value); }

JsonStatus read_value(const nlohmann::ordered_json& value, DeviceKind& out) {
  return read_enum(value, out, "DeviceKind", kDeviceKindNames);
}

JsonStatus read_value(const nlohmann::ordered_json& value, ExecutionAdapter& out) {
  return read_enum(value, out, "ExecutionAdapter", kExecutionAdapterNames);
}

JsonStatus read_value(const nlohmann::ordered_json& value, AttemptStatus& out) {
  return read_enum(value, out, "AttemptStatus", kAttemptStatusNames);
}

JsonResult<ExecutionAdapter> execution_adapter_from_value(const nlohmann::ordered_json& value) {
  // The initial zero value is only a placeholder and is returned only after a successful read has
  // replaced it.
  ExecutionAdapter adapter{};
  if (auto status = read_value(value, adapter); !status) {
    return fail(std::move(status).error());
  }
  return adapter;
}

JsonResult<ExecutionAdapter> execution_adapter_from_value(const nlohmann::json& value) {
  // Naming ordered_json explicitly selects the overload above.
  return execution_adapter_from_value(nlohmann::ordered_json(value));
}

}  // namespace tolv
