// Small route builders for the merge and grouping tests.
#pragma once

#include <optional>
#include <string>

#include "print_core/model/device_route.hpp"

namespace tolv::test {

inline DeviceRoute make_route(ExecutionAdapter adapter, std::string uri, Reachability reachability,
                              std::uint16_t priority = 20, std::optional<std::string> host = std::nullopt) {
  DeviceRoute r;
  // Copied before uri is moved from below; the other order would leave id without the text.
  r.id = uri;
  r.adapter = adapter;
  // Wsd falls to Printer here, so a test that wants a WSD scanner has to set kind itself.
  r.kind = (adapter == ExecutionAdapter::Escl || adapter == ExecutionAdapter::SystemScan ||
            adapter == ExecutionAdapter::AppleIca)
               ? DeviceKind::Scanner
               : DeviceKind::Printer;
  r.uri = std::move(uri);
  r.display_name = "Device";
  r.reachability = reachability;
  // Only OnlineNow makes a route ready; tests override this afterwards where they need another
  // mix.
  r.execution_ready = reachability == Reachability::OnlineNow;
  r.priority = priority;
  r.host = std::move(host);
  r.checked_at = "2026-01-02T03:04:05+00:00";
  return r;
}

}  // namespace tolv::test
