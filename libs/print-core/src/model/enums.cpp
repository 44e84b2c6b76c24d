/*
 * Finds an enum value by its name, using the position in the matching name table as the value.
 */
#include "print_core/model/enums.hpp"

#include <span>

namespace tolv {
namespace {

// The comparison is exact, including case. Table order must follow the enumerators' values from
// zero, since the index is cast directly.
template <class E>
std::optional<E> from_name(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (names[index] == name) {
      return static_cast<E>(index);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<DeviceKind> device_kind_from_name(std::string_view name) {
  return from_name<DeviceKind>(kDeviceKindNames, name);
}

std::optional<ExecutionAdapter> execution_adapter_from_name(std::string_view name) {
  return from_name<ExecutionAdapter>(kExecutionAdapterNames, name);
}

std::optional<AttemptStatus> attempt_status_from_name(std::string_view name) {
  return from_name<AttemptStatus>(kAttemptStatusNames, name);
}

}  // namespace tolv
