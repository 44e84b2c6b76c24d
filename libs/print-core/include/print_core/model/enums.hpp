// The closed vocabularies every layer talks in: device kinds, execution adapters, route
// families, reachability and attempt states, each with its snake_case JSON name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolv {

enum class DeviceKind : std::uint8_t { Printer, Scanner };

// The code path that executes a route. Jobs print over Ipp..SystemPrint and scan over
// Escl..AppleIca; Wsd and SnmpTelemetry carry no jobs.
enum class ExecutionAdapter : std::uint8_t {
  Ipp,
  AppSocket,
  Lpd,
  SystemPrint,
  Escl,
  SystemScan,
  AppleIca,
  Wsd,
  SnmpTelemetry,
};

enum class RouteFamily : std::uint8_t {
  Auto,
  AirPrint,
  AirScan,
  Mopria,
  IppEverywhere,
  Escl,
  System,
  AppSocket,
  Lpd,
  Wsd,
  Smb,
  Usb,
  Manual,
};

// Declared order matters: automatic jobs take only the first three.
enum class Reachability : std::uint8_t {
  OnlineNow,
  ConnectionOnly,
  SavedNotReached,
  Stale,
  Unreachable,
};

enum class AttemptStatus : std::uint8_t {
  NotTried,
  Trying,
  Skipped,
  FailedBeforeEffect,
  SentToPrinter,
  Saved,
  PartialSaved,
  NeedsReview,
  Canceled,
};

// JSON names in variant order.
inline constexpr std::array<std::string_view, 2> kDeviceKindNames = {"printer", "scanner"};
inline constexpr std::array<std::string_view, 9> kExecutionAdapterNames = {
    "ipp", "app_socket", "lpd", "system_print", "escl", "system_scan", "apple_ica", "wsd", "snmp_telemetry"};
inline constexpr std::array<std::string_view, 13> kRouteFamilyNames = {
    "auto", "air_print", "air_scan", "mopria", "ipp_everywhere", "escl", "system", "app_socket",
    "lpd",  "wsd",       "smb",      "usb",    "manual"};
inline constexpr std::array<std::string_view, 5> kReachabilityNames = {
    "online_now", "connection_only", "saved_not_reached", "stale", "unreachable"};
inline constexpr std::array<std::string_view, 9> kAttemptStatusNames = {
    "not_tried",     "trying",       "skipped", "failed_before_effect", "sent_to_printer", "saved",
    "partial_saved", "needs_review", "canceled"};

constexpr std::string_view json_name(DeviceKind v) { return kDeviceKindNames[static_cast<std::size_t>(v)]; }
constexpr std::string_view json_name(ExecutionAdapter v) {
  return kExecutionAdapterNames[static_cast<std::size_t>(v)];
}
constexpr std::string_view json_name(RouteFamily v) { return kRouteFamilyNames[static_cast<std::size_t>(v)]; }
constexpr std::string_view json_name(Reachability v) {
  return kReachabilityNames[static_cast<std::size_t>(v)];
}
constexpr std::string_view json_name(AttemptStatus v) {
  return kAttemptStatusNames[static_cast<std::size_t>(v)];
}

// The variant named exactly `name` (case-sensitive, no trimming); nullopt for any other text.
std::optional<DeviceKind> device_kind_from_name(std::string_view name);
std::optional<ExecutionAdapter> execution_adapter_from_name(std::string_view name);
std::optional<AttemptStatus> attempt_status_from_name(std::string_view name);

// The CamelCase name used in route labels and route keys ("Ipp", "AppSocket", "SystemPrint").
constexpr std::string_view display_name(ExecutionAdapter v) {
  constexpr std::array<std::string_view, 9> names = {"Ipp",        "AppSocket", "Lpd", "SystemPrint",  "Escl",
                                                     "SystemScan", "AppleIca",  "Wsd", "SnmpTelemetry"};
  return names[static_cast<std::size_t>(v)];
}

// Rank used where routes are weighed against each other; lower is better. Not the declared
// order: a saved queue (saved_not_reached) beats a bare open port (connection_only).
constexpr int preference_rank(Reachability v) {
  constexpr std::array<int, 5> ranks = {0, 2, 1, 3, 4};
  return ranks[static_cast<std::size_t>(v)];
}

// Whether a route with this reachability may carry an automatic job (before stale in the
// declared order).
constexpr bool eligible_for_automatic_job(Reachability v) { return v < Reachability::Stale; }

}  // namespace tolv
