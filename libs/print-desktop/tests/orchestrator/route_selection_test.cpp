// Route choice for jobs: the filters, the downgrade guard with and without trust pins, the
// online-now preference, the ordering, the de-duplication, explicit choice and attempts.
#include "print_desktop/orchestrator/route_selection.hpp"

#include <gtest/gtest.h>

#include "print_core/tofu/trust_store.hpp"
#include "tolv_test/lab.hpp"

namespace tolv {
namespace {

const std::string kFingerprint = [] {
  std::string text = "AB";
  for (int i = 1; i < 32; ++i) text += ":5A";
  return text;
}();

// One trust store for the whole process (a registration holds for the process's life).
struct Store {
  tolv_test::TempDir dir{"jobs-trust"};
  TofuStore store = *tofu_store_new(dir.path());
  Store() { register_tofu_store(store); }
};
Store& store() {
  static Store s;
  return s;
}

DeviceRoute route(std::string uri, std::optional<std::string> host,
                  Reachability reach = Reachability::OnlineNow, std::uint16_t priority = 10,
                  ExecutionAdapter adapter = ExecutionAdapter::Ipp, DeviceKind kind = DeviceKind::Printer) {
  DeviceRoute r;
  r.id = uri;
  r.kind = kind;
  r.adapter = adapter;
  r.uri = std::move(uri);
  r.host = std::move(host);
  r.source_label = "LAN Scan";
  r.reachability = reach;
  r.execution_ready = true;
  r.priority = priority;
  return r;
}

std::vector<std::string> uris(const std::vector<DeviceRoute>& routes) {
  std::vector<std::string> out;
  for (const auto& r : routes) out.push_back(r.uri);
  return out;
}

using Uris = std::vector<std::string>;

class RouteSelection : public ::testing::Test {
 protected:
  void SetUp() override { (void)store(); }
};

TEST_F(RouteSelection, HostKeysAndSchemes) {
  EXPECT_EQ(route_host_key(route("x", " Printer.Local. ")), "printer.local");
  EXPECT_EQ(route_host_key(route("x", "printer.local..")), "printer.local");
  EXPECT_EQ(route_host_key(route("x", std::nullopt)), std::nullopt);
  EXPECT_TRUE(uri_has_plaintext_scheme("IPP://printer.local/ipp/print"));
  EXPECT_TRUE(uri_has_plaintext_scheme("lpr://h/q"));
  EXPECT_FALSE(uri_has_plaintext_scheme(" ipp://h/"));
  EXPECT_TRUE(uri_has_tls_scheme("HTTPS://h/eSCL"));
  EXPECT_FALSE(uri_has_tls_scheme("system://print/q"));
}

TEST_F(RouteSelection, AutomaticChoiceTable) {
  ASSERT_TRUE(store().store.set_trusted_pin("pinned.local:631", kFingerprint));
  ASSERT_TRUE(store().store.set_trusted_pin("scanpin.local:443", kFingerprint));
  using R = Reachability;
  struct Case {
    const char* what;
    std::vector<DeviceRoute> routes;
    DeviceKind kind;
    std::optional<std::string> preferred;
    Uris expected;
  };
  const Case cases[] = {
      {"an online TLS route keeps its host off plaintext; another host stays",
       {route("ipp://printer.local/ipp/print", "printer.local", R::OnlineNow, 10),
        route("ipps://printer.local/ipp/print", "printer.local", R::OnlineNow, 12),
        route("socket://printer.local", "Printer.Local.", R::OnlineNow, 5, ExecutionAdapter::AppSocket),
        route("lpd://printer.local/q", "printer.local", R::OnlineNow, 6, ExecutionAdapter::Lpd),
        route("socket://other.local", "other.local", R::OnlineNow, 20, ExecutionAdapter::AppSocket)},
       DeviceKind::Printer,
       std::nullopt,
       Uris{"ipps://printer.local/ipp/print", "socket://other.local"}},
      {"a saved TLS route does not protect its host by itself",
       {route("ipps://saved.local/ipp/print", "saved.local", R::SavedNotReached, 10),
        route("ipp://saved.local/ipp/print", "saved.local", R::SavedNotReached, 11)},
       DeviceKind::Printer,
       std::nullopt,
       Uris{"ipps://saved.local/ipp/print", "ipp://saved.local/ipp/print"}},
      {"with a pin on 631 the same saved TLS route does",
       {route("ipps://pinned.local/ipp/print", "pinned.local", R::SavedNotReached, 10),
        route("ipp://pinned.local/ipp/print", "pinned.local", R::SavedNotReached, 11)},
       DeviceKind::Printer,
       std::nullopt,
       Uris{"ipps://pinned.local/ipp/print"}},
      {"without any TLS route the guard does not run, pin or not",
       {route("ipp://pinned.local/ipp/print", "pinned.local", R::OnlineNow, 10),
        route("socket://pinned.local", "pinned.local", R::OnlineNow, 11, ExecutionAdapter::AppSocket)},
       DeviceKind::Printer,
       std::nullopt,
       Uris{"ipp://pinned.local/ipp/print", "socket://pinned.local"}},
      {"a scanner pin on 443 protects the scanner host",
       {route("https://scanpin.local/eSCL", "scanpin.local", R::SavedNotReached, 10, ExecutionAdapter::Escl,
              DeviceKind::Scanner),
        route("http://scanpin.local/eSCL", "scanpin.local", R::SavedNotReached, 11, ExecutionAdapter::Escl,
              DeviceKind::Scanner)},
       DeviceKind::Scanner,
       std::nullopt,
       Uris{"https://scanpin.local/eSCL"}},
      {"a pin on 631 does not protect a scanner host",
       {route("https://pinned.local/eSCL", "pinned.local", R::SavedNotReached, 10, ExecutionAdapter::Escl,
              DeviceKind::Scanner),
        route("http://pinned.local/eSCL", "pinned.local", R::SavedNotReached, 11, ExecutionAdapter::Escl,
              DeviceKind::Scanner)},
       DeviceKind::Scanner,
       std::nullopt,
       Uris{"https://pinned.local/eSCL", "http://pinned.local/eSCL"}},
      {"a pin on 443 does not protect a printer host",
       {route("ipps://scanpin.local/ipp/print", "scanpin.local", R::SavedNotReached, 10),
        route("ipp://scanpin.local/ipp/print", "scanpin.local", R::SavedNotReached, 11)},
       DeviceKind::Printer,
       std::nullopt,
       Uris{"ipps://scanpin.local/ipp/print", "ipp://scanpin.local/ipp/print"}},
      {"connection_only routes stay while nothing is online",
       {route("ipp://a/1", "a", R::ConnectionOnly, 10), route("ipp://b/1", "b", R::SavedNotReached, 11)},
       DeviceKind::Printer,
       std::nullopt,
       Uris{"ipp://a/1", "ipp://b/1"}},
      {"one online route drops every connection_only route, saved ones stay",
       {route("ipp://a/1", "a", R::ConnectionOnly, 1), route("ipp://b/1", "b", R::SavedNotReached, 11),
        route("ipp://c/1", "c", R::OnlineNow, 12)},
       DeviceKind::Printer,
       std::nullopt,
       Uris{"ipp://b/1", "ipp://c/1"}},
      {"the online test looks only at what the guard left",
       {route("ipp://pinned.local/1", "pinned.local", R::OnlineNow, 1),
        route("ipps://pinned.local/1", "pinned.local", R::SavedNotReached, 2),
        route("ipp://other/1", "other", R::ConnectionOnly, 3)},
       DeviceKind::Printer,
       std::nullopt,
       Uris{"ipps://pinned.local/1", "ipp://other/1"}},
      {"the remembered winner goes first despite its priority (case, default port)",
       {route("ipp://a.local/ipp/print", "a.local", R::OnlineNow, 1),
        route("ipp://printer.local/ipp/print", "printer.local", R::OnlineNow, 900)},
       DeviceKind::Printer,
       std::string("IPP://PRINTER.LOCAL:631/ipp/print"),
       Uris{"ipp://printer.local/ipp/print", "ipp://a.local/ipp/print"}},
      {"a blank remembered URI prefers nothing",
       {route("ipp://b/1", "b", R::OnlineNow, 2), route("ipp://a/1", "a", R::OnlineNow, 1)},
       DeviceKind::Printer,
       std::string("  "),
       Uris{"ipp://a/1", "ipp://b/1"}},
      {"duplicates by adapter and key leave the first in order",
       {route("ipp://PRINTER.local:631/ipp/print", "printer.local", R::OnlineNow, 10),
        route("ipp://printer.local/ipp/print", "printer.local", R::OnlineNow, 10),
        route("ipp://printer.local/ipp/print", "printer.local", R::OnlineNow, 10,
              ExecutionAdapter::AppSocket)},
       DeviceKind::Printer,
       std::nullopt,
       Uris{"ipp://PRINTER.local:631/ipp/print", "ipp://printer.local/ipp/print"}},
      {"priorities, then URI bytes with a proper prefix first",
       {route("ipps://b", "b", R::OnlineNow, 14), route("ipps://ab", "ab", R::OnlineNow, 14),
        route("ipps://a", "a", R::OnlineNow, 14), route("ipps://z", "z", R::OnlineNow, 18),
        route("ipps://y", "y", R::OnlineNow, 13)},
       DeviceKind::Printer,
       std::nullopt,
       Uris{"ipps://y", "ipps://a", "ipps://ab", "ipps://b", "ipps://z"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(uris(select_routes(c.routes, c.kind, c.preferred)), c.expected) << c.what;
  }
}

TEST_F(RouteSelection, RoutesThatAreNeverChosenAutomatically) {
  std::vector<DeviceRoute> routes;
  routes.push_back(route("ipp://stale-gen/1", "h1"));
  routes.back().stale_generations = 1;
  routes.push_back(route("ipp://not-ready/1", "h2"));
  routes.back().execution_ready = false;
  routes.push_back(route("ipp://stale/1", "h3", Reachability::Stale));
  routes.push_back(route("ipp://unreachable/1", "h4", Reachability::Unreachable));
  routes.push_back(route("https://scanner/eSCL", "h5", Reachability::OnlineNow, 1, ExecutionAdapter::Escl,
                         DeviceKind::Scanner));
  EXPECT_TRUE(select_routes(routes, DeviceKind::Printer, std::nullopt).empty());
  // Named explicitly, a stale but ready route is taken; reachability is not looked at.
  EXPECT_EQ(uris(explicit_printer_routes(routes, "ipp://stale/1")), Uris{"ipp://stale/1"});
  EXPECT_TRUE(explicit_printer_routes(routes, "ipp://not-ready/1").empty());
  EXPECT_TRUE(explicit_printer_routes(routes, "https://scanner/eSCL").empty());
  EXPECT_EQ(uris(explicit_scanner_routes(routes, "https://scanner/eSCL")), Uris{"https://scanner/eSCL"});
  // The choice a job and a capture make: automatic for an automatic id, else the named route.
  EXPECT_TRUE(choose_routes(routes, DeviceKind::Printer, std::string("auto"), std::nullopt).empty());
  EXPECT_EQ(uris(choose_routes(routes, DeviceKind::Printer, std::string("ipp://stale/1"), std::nullopt)),
            Uris{"ipp://stale/1"});
  EXPECT_TRUE(choose_routes(routes, DeviceKind::Scanner, std::string("ipp://stale/1"), std::nullopt).empty());
  EXPECT_EQ(uris(choose_routes(routes, DeviceKind::Scanner, std::nullopt, std::nullopt)),
            Uris{"https://scanner/eSCL"});
}

// The capabilities an inspection plans with; each route's capabilities are told apart by their
// make and model.
TEST_F(RouteSelection, InspectionCapabilitiesTable) {
  const auto with_caps = [](DeviceRoute r, std::string name, bool current) {
    PrintCaps caps;
    caps.make_and_model = std::move(name);
    caps.current = current;
    r.print_caps = std::move(caps);
    return r;
  };
  DeviceRoute not_ready = with_caps(route("ipp://not-ready/1", "h1"), "not ready", true);
  not_ready.execution_ready = false;
  const DeviceRoute old_caps = with_caps(route("ipp://old-caps/1", "h2"), "old", false);
  const DeviceRoute ready = with_caps(route("ipp://ready/1", "h3"), "ready", true);
  const DeviceRoute no_caps =
      route("socket://no-caps", "h4", Reachability::OnlineNow, 10, ExecutionAdapter::AppSocket);
  const DeviceRoute scanner = with_caps(route("https://scan/eSCL", "h5", Reachability::OnlineNow, 1,
                                              ExecutionAdapter::Escl, DeviceKind::Scanner),
                                        "scanner", true);
  const std::vector<DeviceRoute> all = {scanner, not_ready, old_caps, ready, no_caps};
  struct Case {
    const char* what;
    std::vector<DeviceRoute> routes;
    std::optional<std::string> route_id;
    std::optional<std::string> chosen;  // make and model, or none
  };
  const Case cases[] = {
      {"automatic: the first ready route with current capabilities", all, std::nullopt, "ready"},
      {"the empty id is automatic", all, std::string(), "ready"},
      {"\"auto\" is automatic", all, std::string("auto"), "ready"},
      {"no ready one: the first current one, ready or not",
       {scanner, old_caps, not_ready, no_caps},
       std::nullopt,
       "not ready"},
      {"nothing current: none", {scanner, old_caps, no_caps}, std::nullopt, std::nullopt},
      {"a named route's own, ready or not", all, std::string("ipp://not-ready/1"), "not ready"},
      {"a named route with old capabilities: none, not another's", all, std::string("ipp://old-caps/1"),
       std::nullopt},
      {"a named route without capabilities", all, std::string("socket://no-caps"), std::nullopt},
      {"a named scanner route", all, std::string("https://scan/eSCL"), std::nullopt},
      {"a name of no route", all, std::string("ipp://nobody/1"), std::nullopt},
      {"\"Auto\" is a name", all, std::string("Auto"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto caps = inspection_print_caps(c.routes, c.route_id);
    EXPECT_EQ(caps ? caps->make_and_model : std::nullopt, c.chosen);
  }
}

TEST_F(RouteSelection, AutomaticRouteIds) {
  EXPECT_TRUE(is_automatic_route_id(std::nullopt));
  EXPECT_TRUE(is_automatic_route_id(std::string()));
  EXPECT_TRUE(is_automatic_route_id(std::string("auto")));
  EXPECT_FALSE(is_automatic_route_id(std::string("AUTO")));
  EXPECT_FALSE(is_automatic_route_id(std::string(" auto")));
  EXPECT_FALSE(is_automatic_route_id(std::string("Auto")));
}

TEST_F(RouteSelection, AnUnreadableTrustStoreProtectsEveryHost) {
  const auto path = store().store.path();
  const std::string saved = tolv_test::read_file(path);
  store().dir.write(path.filename().string(), "{ not json");
  const std::vector<DeviceRoute> routes = {
      route("ipps://x.local/1", "x.local", Reachability::SavedNotReached, 1),
      route("ipp://x.local/1", "x.local", Reachability::SavedNotReached, 2)};
  EXPECT_EQ(uris(select_routes(routes, DeviceKind::Printer, std::nullopt)), Uris{"ipps://x.local/1"});
  store().dir.write(path.filename().string(), saved);
}

TEST_F(RouteSelection, AttemptsStartWaiting) {
  DeviceRoute r = route("ipp://a/1", "a");
  r.id = "route-1";
  const auto attempts = attempts_from_routes(
      {r, route("socket://b", "b", Reachability::OnlineNow, 1, ExecutionAdapter::AppSocket)});
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[0].route_id, "route-1");
  EXPECT_EQ(attempts[0].route_label, "Ipp (LAN Scan)");
  EXPECT_EQ(attempts[1].route_label, "AppSocket (LAN Scan)");
  EXPECT_EQ(attempts[1].adapter, ExecutionAdapter::AppSocket);
  for (const auto& a : attempts) {
    EXPECT_EQ(a.status, AttemptStatus::NotTried);
    EXPECT_EQ(a.detail, "Waiting");
    EXPECT_FALSE(a.job_id || a.bytes_transferred || a.pages_captured || a.started_at || a.finished_at);
  }
}

}  // namespace
}  // namespace tolv
