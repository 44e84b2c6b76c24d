// The route of a printer behind the local ipp-usb service.
#include <gtest/gtest.h>

#include "print_desktop/usb/ipp_usb.hpp"

namespace tolv {
namespace {

// Needs no running service: the route is built from a filled-in probe, a port and a time passed as
// text, so every field can be compared exactly.
TEST(IppUsb, RouteOfAnAnsweringPort) {
  IppPrinterProbe probe;
  probe.uri = "ipp://127.0.0.1:60001/ipp/print";
  probe.display_name = "Network IPP Printer";
  probe.make_and_model = "Maker Inkjet 5";
  probe.caps.state = "idle";
  const DeviceRoute route = ipp_usb_route(probe, 60001, "2026-12-26T18:00:00+00:00");
  EXPECT_EQ(route.uri, "ipp://127.0.0.1:60001/ipp/print");
  EXPECT_EQ(route.id, route.uri);
  EXPECT_EQ(route.kind, DeviceKind::Printer);
  EXPECT_EQ(route.adapter, ExecutionAdapter::Ipp);
  EXPECT_EQ(route.families, (std::vector<RouteFamily>{RouteFamily::Usb, RouteFamily::IppEverywhere}));
  // The suffix is added to the probe's own name, while make_and_model passes through unchanged.
  EXPECT_EQ(route.display_name, "Network IPP Printer (USB IPP)");
  EXPECT_EQ(route.make_and_model, "Maker Inkjet 5");
  EXPECT_EQ(route.device_uuid, std::nullopt);
  EXPECT_EQ(route.host, "127.0.0.1");
  EXPECT_EQ(route.port, 60001);
  EXPECT_EQ(route.source_label, "USB (ipp-usb)");
  EXPECT_EQ(route.proof_type, "IPP-over-USB Get-Printer-Attributes");
  EXPECT_EQ(route.reachability, Reachability::OnlineNow);
  EXPECT_TRUE(route.execution_ready);
  EXPECT_EQ(route.priority, 8);
  EXPECT_EQ(route.checked_at, "2026-12-26T18:00:00+00:00");
  EXPECT_EQ(route.print_caps, probe.caps);
  // None of these optional fields may be set, since the probe here supplies nothing for them; a
  // single filled one fails the check.
  EXPECT_FALSE(route.scan_caps || route.backend_token || route.serial_number || route.mac_address ||
               route.source_uri);
  EXPECT_EQ(route.notes, std::vector<std::string>{"Direct USB connection via local ipp-usb daemon."});
  // A port other than the probe's 60001 shows that the address follows the argument.
  EXPECT_EQ(ipp_usb_uri(60000), "ipp://127.0.0.1:60000/ipp/print");
}

}  // namespace
}  // namespace tolv
