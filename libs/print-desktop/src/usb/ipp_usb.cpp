/*
 * Looks for printers behind a local IPP-over-USB daemon by asking a fixed set of loopback ports
 * for their capabilities. Each port that answers becomes a ready-to-use printer route, built from
 * the probe result and the same URI that was probed.
 */
#include "print_desktop/usb/ipp_usb.hpp"

#include "print_core/uri/device_uri_key.hpp"
#include "print_core/util/time.hpp"

namespace tolv {

namespace {

using namespace std::chrono_literals;

// Applies to each port separately; as the ports are asked in turn, the waits add up when none
// answers.
constexpr auto kIppUsbProbeTimeout = 500ms;

}  // namespace

std::string ipp_usb_uri(std::uint16_t port) {
  return "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print";
}

DeviceRoute ipp_usb_route(const IppPrinterProbe& probe, std::uint16_t port, const std::string& checked_at) {
  DeviceRoute route;
  route.uri = ipp_usb_uri(port);
  route.id = normalize_device_uri(route.uri);
  route.kind = DeviceKind::Printer;
  route.adapter = ExecutionAdapter::Ipp;
  route.families = {RouteFamily::Usb, RouteFamily::IppEverywhere};
  route.display_name = probe.display_name + " (USB IPP)";
  route.make_and_model = probe.make_and_model;
  route.device_uuid = probe.uuid;
  route.host = "127.0.0.1";
  route.port = port;
  route.source_label = "USB (ipp-usb)";
  route.proof_type = "IPP-over-USB Get-Printer-Attributes";
  route.reachability = Reachability::OnlineNow;
  route.execution_ready = true;
  route.priority = kIppUsbRoutePriority;
  route.stale_generations = 0;
  route.checked_at = checked_at;
  route.print_caps = probe.caps;
  route.notes = {"Direct USB connection via local ipp-usb daemon."};
  return route;
}

Awaitable<RouteInventory> probe_ipp_usb() {
  // Taken once before the first probe, so the routes of one pass share a timestamp.
  const std::string checked_at = now_rfc3339();
  RouteInventory found;
  for (const std::uint16_t port : kIppUsbPorts) {
    // Both ports are always asked, one after the other.
    const auto probe = co_await probe_ipp_capabilities(ipp_usb_uri(port), kIppUsbProbeTimeout);
    // A port without a result is skipped and adds no issue to the inventory.
    if (probe) {
      found.routes.push_back(ipp_usb_route(*probe, port, checked_at));
    }
  }
  co_return found;
}

}  // namespace tolv
