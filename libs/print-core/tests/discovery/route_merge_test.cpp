/*
 * Exercises merge_routes, which joins the routes of an earlier run with newly found ones. The
 * tests feed it routes from make_route and cover four things: which of two reports with one key
 * survives, the order of the result, what happens to earlier routes that were or were not found
 * again, and a printer and scanner that share an address. Results are often checked by index, so
 * those tests also depend on the sort order.
 */
#include "print_core/discovery/route_merge.hpp"

#include <gtest/gtest.h>

#include "route_fixtures.hpp"

namespace tolv {
namespace {

using test::make_route;
constexpr auto kIpp = ExecutionAdapter::Ipp;

TEST(MergeRoutes, BetterReportOfOneKeyWins) {
  // Reachability decides first and the priority number only breaks ties, lower being better. So
  // Stale with 5 loses to ConnectionOnly with 50, SavedNotReached with 50 beats ConnectionOnly
  // with 20, and between two OnlineNow reports 14 beats 18. On a full tie, 14 against 14, the
  // first report stays.
  const struct {
    Reachability first;
    std::uint16_t first_priority;
    Reachability second;
    std::uint16_t second_priority;
    bool second_wins;
  } cases[] = {
      {Reachability::ConnectionOnly, 20, Reachability::OnlineNow, 30, true},
      {Reachability::OnlineNow, 30, Reachability::ConnectionOnly, 10, false},
      {Reachability::ConnectionOnly, 20, Reachability::SavedNotReached, 50, true},
      {Reachability::Stale, 5, Reachability::ConnectionOnly, 50, true},
      {Reachability::OnlineNow, 18, Reachability::OnlineNow, 14, true},
      {Reachability::OnlineNow, 14, Reachability::OnlineNow, 14, false},
  };
  for (const auto& c : cases) {
    auto a = make_route(kIpp, "ipp://printer.local/ipp/print", c.first, c.first_priority);
    a.display_name = "first";
    // Upper-case scheme and host and the explicit default port 631 still give the same key as the
    // first URI, which is why one route remains.
    auto b = make_route(kIpp, "IPP://PRINTER.LOCAL:631/ipp/print", c.second, c.second_priority);
    b.display_name = "second";
    const auto merged = merge_routes({}, {a, b}, true);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].display_name, c.second_wins ? "second" : "first")
        << json_name(c.first) << c.first_priority << " vs " << json_name(c.second) << c.second_priority;
  }
}

TEST(MergeRoutes, OrderedByAdapterNameThenUriKey) {
  // The input is shuffled on purpose. One URI appears under both Ipp and AppSocket and both
  // survive, so the adapter is part of what tells routes apart.
  std::vector<DeviceRoute> found = {
      make_route(ExecutionAdapter::Wsd, "http://10.0.0.2:5357/", Reachability::OnlineNow),
      make_route(kIpp, "ipp://10.0.0.9/ipp/print", Reachability::OnlineNow),
      make_route(ExecutionAdapter::AppSocket, "ipp://10.0.0.9/ipp/print", Reachability::ConnectionOnly),
      make_route(kIpp, "ipp://10.0.0.1/ipp/print", Reachability::OnlineNow),
      make_route(ExecutionAdapter::Escl, "http://10.0.0.3/eSCL", Reachability::OnlineNow),
      make_route(ExecutionAdapter::AppleIca, "ica://x", Reachability::OnlineNow),
      make_route(ExecutionAdapter::SystemPrint, "system://print/Q", Reachability::SavedNotReached),
  };
  const auto merged = merge_routes({}, found, false);
  std::vector<std::string> order;
  for (const auto& r : merged) order.push_back(std::string(display_name(r.adapter)) + " " + r.uri);
  EXPECT_EQ(order, (std::vector<std::string>{"AppSocket ipp://10.0.0.9/ipp/print", "AppleIca ica://x",
                                             "Escl http://10.0.0.3/eSCL", "Ipp ipp://10.0.0.1/ipp/print",
                                             "Ipp ipp://10.0.0.9/ipp/print", "SystemPrint system://print/Q",
                                             "Wsd http://10.0.0.2:5357/"}));
}

TEST(MergeRoutes, PreviousRoutesFoundAgainOrCarriedStale) {
  auto fresh = make_route(kIpp, "ipp://10.0.0.1/ipp/print", Reachability::ConnectionOnly, 40);
  // Same key as fresh, since 631 is the default IPP port. It is better in reachability and
  // priority, so it would win if the two were compared like reports of one run.
  auto saved_again = make_route(kIpp, "ipp://10.0.0.1:631/ipp/print", Reachability::OnlineNow, 10);
  saved_again.display_name = "old report";
  auto missed =
      make_route(ExecutionAdapter::Escl, "http://10.0.0.3/eSCL", Reachability::OnlineNow, 15, "10.0.0.3");
  missed.scan_caps = ScanCaps{};
  // Set to true so that the later check for false shows the merge cleared it when the route was
  // carried over.
  missed.scan_caps->current = true;
  missed.display_name = "Scanner";
  auto missed_printer = make_route(kIpp, "ipp://10.0.0.4/ipp/print", Reachability::OnlineNow, 12);
  missed_printer.print_caps = PrintCaps{};
  missed_printer.print_caps->current = true;
  auto already_stale = make_route(kIpp, "ipp://10.0.0.5/ipp/print", Reachability::Stale, 12);
  // Already missed once, which separates it from the two routes that are missed for the first time
  // here.
  already_stale.stale_generations = 1;
  already_stale.execution_ready = false;
  const std::vector<DeviceRoute> previous = {saved_again, missed, missed_printer, already_stale};

  for (const bool keep_stale : {true, false}) {
    const auto merged = merge_routes(previous, {fresh}, keep_stale);
    // keep_stale decides only about the route that was already stale: with it four routes remain,
    // without it three. Routes missed for the first time are carried either way.
    ASSERT_EQ(merged.size(), keep_stale ? 4u : 3u) << keep_stale;
    // Found again: the new report stands even though it is less reachable.
    EXPECT_EQ(merged[1].reachability, Reachability::ConnectionOnly);
    EXPECT_EQ(merged[1].priority, 40);
    // Escl sorts before Ipp, so the scanner is at index 0, followed by the IPP addresses ending in
    // 1, 4 and 5.
    const DeviceRoute& scanner = merged[0];
    EXPECT_EQ(scanner.reachability, Reachability::Stale);
    EXPECT_FALSE(scanner.execution_ready);
    // The first miss raises the count from 0 to 1, while host, name and priority stay as they
    // were.
    EXPECT_EQ(scanner.stale_generations, 1);
    EXPECT_FALSE(scanner.scan_caps->current);
    EXPECT_EQ(scanner.host, "10.0.0.3");
    EXPECT_EQ(scanner.display_name, "Scanner");
    EXPECT_EQ(scanner.priority, 15);
    EXPECT_FALSE(merged[2].print_caps->current);
    if (keep_stale) {
      EXPECT_EQ(merged[3].uri, already_stale.uri);
      // A further miss leaves the count at 1 instead of raising it to 2.
      EXPECT_EQ(merged[3].stale_generations, 1);
    }
  }
}

TEST(MergeRoutes, PrinterAndScannerOfOneWsdAddressStayTwoRoutes) {
  auto print = make_route(ExecutionAdapter::Wsd, "http://10.0.0.2:5357/dev", Reachability::OnlineNow, 85);
  print.id = "wsd-print|http://10.0.0.2:5357/dev";
  // Adapter and URI stay equal; only kind and id differ, and that has to be enough to keep two
  // routes.
  auto scan = print;
  scan.kind = DeviceKind::Scanner;
  scan.id = "wsd-scan|http://10.0.0.2:5357/dev";
  const auto merged = merge_routes({}, {print, scan}, true);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].kind, DeviceKind::Printer);
  EXPECT_EQ(merged[1].kind, DeviceKind::Scanner);
  // And both are carried when the next run misses the device.
  const auto next = merge_routes(merged, {}, true);
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[1].id, "wsd-scan|http://10.0.0.2:5357/dev");
}

}  // namespace
}  // namespace tolv
