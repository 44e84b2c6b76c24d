// The ARP table and the ipp-usb service as the discovery run reads them, inside the lab: the
// real "arp" program over the lab link, and ippeveprinter standing in for ipp-usb on loopback.
#include <gtest/gtest.h>

#include <algorithm>

#include "print_core/net/runtime.hpp"
#include "print_core/tofu/guarded_connect.hpp"
#include "print_desktop/arp/arp_table.hpp"
#include "print_desktop/proc_group/command_async.hpp"
#include "print_desktop/usb/ipp_usb.hpp"
#include "tolv_test/lab.hpp"
#include "tolv_test/lab_network.hpp"
#include "tolv_test/print_peers.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;

bool contains(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

TEST(ArpLab, TheTableOfTheLabLinkNamesItsHosts) {
  TOLV_ENTER_LAB();
  if (tolv_test::find_program("arp").empty()) {
    GTEST_SKIP() << "arp (net-tools) is not installed";
  }
  tolv_test::LabNetwork net;
  net.add_host("arp-a", "10.231.0.11");
  net.add_host("arp-b", "10.231.0.12");
  net.add_silent_address("arp-silent", "10.231.0.99");
  {
    // Talk to both hosts so that the client's table holds them.
    Runtime runtime(RuntimeOptions{2, 2});
    runtime.block_on(probe_connect_with_deadline("10.231.0.11", 9, 1s));
    runtime.block_on(probe_connect_with_deadline("10.231.0.12", 9, 1s));
    // An address nobody has: its entry stays incomplete and is left out.
    runtime.block_on(probe_connect_with_deadline("10.231.0.50", 9, 500ms));
  }
  const auto hosts = read_arp_hosts();
  EXPECT_TRUE(contains(hosts, "10.231.0.11")) << ::testing::PrintToString(hosts);
  EXPECT_TRUE(contains(hosts, "10.231.0.12")) << ::testing::PrintToString(hosts);
  EXPECT_TRUE(contains(hosts, "10.231.0.99")) << ::testing::PrintToString(hosts);  // a fixed entry
  EXPECT_FALSE(contains(hosts, "10.231.0.50")) << ::testing::PrintToString(hosts);
  EXPECT_EQ(std::count(hosts.begin(), hosts.end(), "10.231.0.11"), 1);

  // The asynchronous run gives the same list.
  Runtime runtime(RuntimeOptions{2, 2});
  const auto run = runtime.block_on(run_command_async(arp_command()));
  ASSERT_TRUE(run);
  EXPECT_EQ(arp_hosts_from_run(run), hosts);
}

TEST(IppUsbLab, BothPortsAreAskedAndEachAnswerIsARoute) {
  TOLV_ENTER_LAB();
  Runtime runtime(RuntimeOptions{2, 2});
  // No service: nothing, and no issue.
  const auto none = runtime.block_on(probe_ipp_usb());
  EXPECT_TRUE(none.routes.empty());
  EXPECT_TRUE(none.issues.empty());

  tolv_test::TempDir dir("ipp-usb-lab");
  std::string error;
  tolv_test::IppEvePrinterOptions second;
  second.name = "UsbPrinterTwo";
  second.port = 60001;
  auto printer_two = tolv_test::IppEvePrinter::start(dir / "two", second, error);
  ASSERT_TRUE(printer_two) << error;
  const auto only_second = runtime.block_on(probe_ipp_usb());
  ASSERT_EQ(only_second.routes.size(), 1U);
  EXPECT_EQ(only_second.routes[0].uri, "ipp://127.0.0.1:60001/ipp/print");
  EXPECT_EQ(only_second.routes[0].port, 60001);

  tolv_test::IppEvePrinterOptions first;
  first.name = "UsbPrinterOne";
  first.port = 60000;
  auto printer_one = tolv_test::IppEvePrinter::start(dir / "one", first, error);
  ASSERT_TRUE(printer_one) << error;
  const auto both = runtime.block_on(probe_ipp_usb());
  ASSERT_EQ(both.routes.size(), 2U);
  EXPECT_TRUE(both.issues.empty());
  EXPECT_EQ(both.routes[0].uri, "ipp://127.0.0.1:60000/ipp/print");
  EXPECT_EQ(both.routes[1].uri, "ipp://127.0.0.1:60001/ipp/print");
  EXPECT_EQ(both.routes[0].checked_at, both.routes[1].checked_at);
  for (const DeviceRoute& route : both.routes) {
    EXPECT_TRUE(route.display_name.ends_with(" (USB IPP)")) << route.display_name;
    EXPECT_EQ(route.source_label, "USB (ipp-usb)");
    EXPECT_EQ(route.priority, 8);
    EXPECT_EQ(route.reachability, Reachability::OnlineNow);
    ASSERT_TRUE(route.print_caps);
    EXPECT_FALSE(route.print_caps->document_formats_supported.empty());
  }
}

}  // namespace
}  // namespace tolv
