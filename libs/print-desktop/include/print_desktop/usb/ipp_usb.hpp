// USB printers behind the local ipp-usb service, which serves IPP on the loopback address
// (ports 60000 and 60001) and forwards it to the device.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "print_core/ipp_client/printer_attributes.hpp"
#include "print_core/model/device_route.hpp"
#include "print_core/net/runtime.hpp"
#include "print_desktop/sources/route_inventory.hpp"

namespace tolv {

inline constexpr std::array<std::uint16_t, 2> kIppUsbPorts = {60000, 60001};
inline constexpr std::uint16_t kIppUsbRoutePriority = 8;

// "ipp://127.0.0.1:{port}/ipp/print".
std::string ipp_usb_uri(std::uint16_t port);

// The ready IPP route of a printer that answered on `port`.
DeviceRoute ipp_usb_route(const IppPrinterProbe& probe, std::uint16_t port, const std::string& checked_at);

// Probes both ports, one after the other (500 ms each), and returns a route per port that
// answered, in port order; the issue list is always empty. Never fails.
Awaitable<RouteInventory> probe_ipp_usb();

}  // namespace tolv
