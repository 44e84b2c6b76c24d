#include "print_core/discovery/device_grouping.hpp"

#include <gtest/gtest.h>

#include <set>

#include "route_fixtures.hpp"

namespace tolv {
namespace {

using test::make_route;
constexpr auto kIpp = ExecutionAdapter::Ipp;
constexpr auto kEscl = ExecutionAdapter::Escl;
constexpr auto kOnline = Reachability::OnlineNow;

DeviceRoute with_uuid(DeviceRoute r, std::string uuid) {
  r.device_uuid = std::move(uuid);
  return r;
}

TEST(CanonicalHostText, OneFormPerHost) {
  EXPECT_EQ(canonical_host_text("PRINTER.local."), "printer.local");
  EXPECT_EQ(canonical_host_text("[printer.local]"), "printer.local");
  EXPECT_EQ(canonical_host_text(" printer.local "), "printer.local");
  EXPECT_EQ(canonical_host_text("fe80:0:0:0:0:0:0:1"), "fe80::1");
  EXPECT_EQ(canonical_host_text("[FE80::1]"), "fe80::1");
  // The pin keys' form: a zone names a link of this machine, so a zoned text is no address and
  // two links are never one host.
  EXPECT_EQ(canonical_host_text("FE80::1%ETH0"), "fe80::1%eth0");
  EXPECT_FALSE(hosts_conflict("fe80::1%eth0", "fe80::2"));
  EXPECT_TRUE(hosts_conflict("192.168.1.20", "192.168.1.21"));
  EXPECT_FALSE(hosts_conflict("192.168.1.20", "printer.local"));
  EXPECT_FALSE(hosts_conflict("a.local", "b.local"));
  EXPECT_FALSE(hosts_conflict("192.168.1.20", std::nullopt));
}

TEST(GroupRoutes, JoinsByUuidInstanceAndHost) {
  auto ipp = with_uuid(make_route(kIpp, "ipp://192.168.1.20/ipp/print", kOnline, 12, "192.168.1.20"), "u1");
  auto escl = with_uuid(make_route(kEscl, "http://192.168.1.20/eSCL", kOnline, 15, "192.168.1.20"), "u1");
  auto by_name =
      with_uuid(make_route(kIpp, "ipps://printer.local/ipp/print", kOnline, 10, "printer.local"), "u1");
  const auto devices = group_routes_into_devices({ipp, escl, by_name});
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].id, "uuid:u1");
  EXPECT_EQ(devices[0].routes.size(), 3u);
  EXPECT_TRUE(devices[0].has_printer);
  EXPECT_TRUE(devices[0].has_scanner);

  // Instance join, unless both uuids are known and differ.
  auto a = make_route(kIpp, "ipp://10.0.0.5/ipp/print", kOnline, 12, "10.0.0.5");
  a.source_uri = "mdns://Office MFP._ipp._tcp.local";
  auto b = make_route(kEscl, "http://mfp.local/eSCL", Reachability::ConnectionOnly, 15, "mfp.local");
  b.source_uri = "mdns://Office MFP._uscan._tcp.local";
  EXPECT_EQ(group_routes_into_devices({a, b}).size(), 1u);
  EXPECT_EQ(group_routes_into_devices({a, b})[0].id, "mdns:office mfp");
  EXPECT_EQ(group_routes_into_devices({with_uuid(a, "x"), with_uuid(b, "y")}).size(), 2u);

  // A host-only join needs an online route on that host first.
  auto c1 = make_route(ExecutionAdapter::AppSocket, "socket://10.0.0.7", Reachability::ConnectionOnly, 70,
                       "10.0.0.7");
  auto c2 =
      make_route(ExecutionAdapter::Lpd, "lpd://10.0.0.7/print", Reachability::ConnectionOnly, 75, "10.0.0.7");
  EXPECT_EQ(group_routes_into_devices({c1, c2}).size(), 2u);
  auto online = make_route(kIpp, "ipp://10.0.0.7/ipp/print", kOnline, 12, "10.0.0.7");
  EXPECT_EQ(group_routes_into_devices({c1, c2, online}).size(), 1u);

  // Queue routes never join by host, but do register their host.
  auto queue = make_route(ExecutionAdapter::SystemPrint, "system://print/Q", kOnline, 58, "10.0.0.7");
  EXPECT_EQ(group_routes_into_devices({online, queue}).size(), 2u);
}

TEST(GroupRoutes, EveryDeviceIdIsUnique) {
  // One uuid on two addresses (a cloned firmware image, a replaced board): two devices, and the
  // job commands must be able to name each of them.
  auto first = with_uuid(make_route(kIpp, "ipp://192.168.1.20/ipp/print", kOnline, 12, "192.168.1.20"), "u");
  auto second = with_uuid(make_route(kIpp, "ipp://192.168.1.21/ipp/print", kOnline, 14, "192.168.1.21"), "u");
  auto third = with_uuid(make_route(kIpp, "ipp://192.168.1.22/ipp/print", kOnline, 16, "192.168.1.22"), "u");
  auto hostless = with_uuid(make_route(ExecutionAdapter::SystemPrint, "system://print/U", kOnline, 58), "u");
  auto twin_a = make_route(kIpp, "ipp://10.0.0.8/ipp/print", kOnline, 12, "10.0.0.8");
  twin_a.source_uri = "mdns://Twin._ipp._tcp.local";
  twin_a.device_uuid = "t1";
  auto twin_b = make_route(kIpp, "ipp://10.0.0.9/ipp/print", kOnline, 12, "10.0.0.9");
  twin_b.source_uri = "mdns://Twin._ipp._tcp.local";
  auto twin_c = twin_b;
  twin_c.uri = "ipps://10.0.0.9/ipp/print";
  twin_c.host = "10.0.0.10";
  const auto devices = group_routes_into_devices({first, second, third, hostless, twin_a, twin_b, twin_c});
  std::set<std::string> ids;
  for (const auto& d : devices) {
    EXPECT_TRUE(ids.insert(d.id).second) << "duplicate id " << d.id;
  }
  EXPECT_TRUE(ids.contains("uuid:u"));
  EXPECT_TRUE(ids.contains("uuid:u@192.168.1.21"));
  EXPECT_TRUE(ids.contains("uuid:u@192.168.1.22"));
  // The uuid index points at the last device of that uuid, so the host-less queue joins it.
  for (const auto& d : devices) {
    if (d.id == "uuid:u@192.168.1.22") {
      EXPECT_EQ(d.routes.size(), 2u);
    }
  }
  // The same input gives the same ids.
  std::set<std::string> again;
  for (const auto& d : group_routes_into_devices({first, second, third, hostless, twin_a, twin_b, twin_c})) {
    again.insert(d.id);
  }
  EXPECT_EQ(ids, again);
}

TEST(GroupRoutes, WsdPrinterAndScannerOfOneAddressBothSurvive) {
  auto print = make_route(ExecutionAdapter::Wsd, "http://10.0.0.2:5357/dev", Reachability::ConnectionOnly, 85,
                          "10.0.0.2");
  print.id = "wsd-print|http://10.0.0.2:5357/dev";
  print.device_uuid = "w";
  auto scan = print;
  scan.kind = DeviceKind::Scanner;
  scan.id = "wsd-scan|http://10.0.0.2:5357/dev";
  const auto devices = group_routes_into_devices({print, scan});
  ASSERT_EQ(devices.size(), 1u);
  ASSERT_EQ(devices[0].routes.size(), 2u);
  EXPECT_EQ(devices[0].routes[0].kind, DeviceKind::Printer);
  EXPECT_EQ(devices[0].routes[1].kind, DeviceKind::Scanner);
}

TEST(GroupRoutes, ReachabilityFlagsAlertsAndNames) {
  // Online but not ready starts as connection_only and is raised by a ready online route.
  auto unready = make_route(kIpp, "ipp://10.0.0.1/ipp/print", kOnline, 10, "10.0.0.1");
  unready.execution_ready = false;
  auto devices = group_routes_into_devices({unready});
  EXPECT_EQ(devices[0].reachability, Reachability::ConnectionOnly);
  EXPECT_FALSE(devices[0].has_printer);
  auto ready = make_route(ExecutionAdapter::AppSocket, "socket://10.0.0.1", kOnline, 20, "10.0.0.1");
  devices = group_routes_into_devices({unready, ready});
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].reachability, Reachability::OnlineNow);

  // A saved queue is a printer even though not reached; a saved IPP route is not.
  auto queue =
      make_route(ExecutionAdapter::SystemPrint, "system://print/Q", Reachability::SavedNotReached, 58);
  queue.execution_ready = true;
  auto saved_ipp = make_route(kIpp, "ipp://10.0.0.2/ipp/print", Reachability::SavedNotReached, 12);
  saved_ipp.execution_ready = true;
  EXPECT_TRUE(group_routes_into_devices({queue})[0].has_printer);
  EXPECT_FALSE(group_routes_into_devices({saved_ipp})[0].has_printer);

  // A device whose best route is saved_not_reached keeps it when weaker routes join.
  auto weak = make_route(kIpp, "ipp://10.0.0.2:8631/ipp/print", Reachability::ConnectionOnly, 12);
  weak.device_uuid = saved_ipp.device_uuid = "s";
  devices = group_routes_into_devices({weak, saved_ipp});
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].reachability, Reachability::SavedNotReached);

  // Alerts in route order without "none" or repeats; supplies from the first route with some.
  std::vector<DeviceRoute> printers;
  const std::vector<std::vector<std::string>> reasons = {
      {"none"}, {"media-empty", "toner-low"}, {"toner-low"}};
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    auto r = make_route(kIpp, "ipp://10.0.0.3/p" + std::to_string(i), kOnline,
                        static_cast<std::uint16_t>(10 + i), "10.0.0.3");
    r.print_caps = PrintCaps{};
    r.print_caps->state_reasons = reasons[i];
    if (i == 2) r.print_caps->supplies = {SupplyLevel{"Black", "#000000", 40}};
    if (i == 1) {
      r.make_and_model = "Model 7";
      r.display_name = "Named by model";
    }
    printers.push_back(r);
  }
  devices = group_routes_into_devices(printers);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].alerts, (std::vector<std::string>{"media-empty", "toner-low"}));
  EXPECT_EQ(devices[0].supplies.size(), 1u);
  EXPECT_EQ(devices[0].make_and_model, "Model 7");
  EXPECT_EQ(devices[0].display_name, "Named by model");

  // Devices: best reachability first, then names compared in lower case.
  auto beta = make_route(kIpp, "ipp://10.0.1.1/", kOnline, 10, "10.0.1.1");
  beta.display_name = "Beta";
  auto alpha = make_route(kIpp, "ipp://10.0.1.2/", kOnline, 10, "10.0.1.2");
  alpha.display_name = "alpha";
  auto stale = make_route(kIpp, "ipp://10.0.1.3/", Reachability::Stale, 10, "10.0.1.3");
  stale.display_name = "Aardvark";
  auto umlaut = make_route(kIpp, "ipp://10.0.1.4/", kOnline, 10, "10.0.1.4");
  umlaut.display_name = "\xC3\x84rger";  // upper-case A with diaeresis sorts as its lower case
  auto lower_umlaut = make_route(kIpp, "ipp://10.0.1.5/", kOnline, 10, "10.0.1.5");
  lower_umlaut.display_name = "\xC3\xA4rger-2";
  devices = group_routes_into_devices({stale, beta, umlaut, alpha, lower_umlaut});
  std::vector<std::string> names;
  for (const auto& d : devices) names.push_back(d.display_name);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "\xC3\x84rger", "\xC3\xA4rger-2", "Aardvark"}));
}

}  // namespace
}  // namespace tolv
