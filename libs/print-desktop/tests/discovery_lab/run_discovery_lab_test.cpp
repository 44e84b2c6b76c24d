// A whole discovery run on a lab network of about ten hosts, every source represented, and the
// runs after one host went away.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "../discovery/recording_sink.hpp"
#include "print_core/net/runtime.hpp"
#include "print_desktop/discovery/run_discovery.hpp"
#include "tolv_test/discovery_peers.hpp"
#include "tolv_test/host_peers.hpp"
#include "tolv_test/lab.hpp"
#include "tolv_test/lab_network.hpp"
#include "tolv_test/lab_trust.hpp"
#include "tolv_test/print_peers.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;
using tolv_test::AvahiService;

const std::string kMetadata =
    std::string(TOLV_SOURCE_DIR) +
    "/libs/print-core/tests/data/wsd/kyocera-ecosys-m2040dn-getresponse-metadata.xml";

const DeviceRoute* find_route(const std::vector<DeviceRoute>& routes, ExecutionAdapter adapter,
                              const std::string& uri, DeviceKind kind = DeviceKind::Printer) {
  for (const auto& r : routes) {
    if (r.adapter == adapter && r.uri == uri && r.kind == kind) return &r;
  }
  return nullptr;
}

std::string list(const std::vector<DeviceRoute>& routes) {
  std::string out;
  for (const auto& r : routes) {
    out += std::string(display_name(r.adapter)) + " " + r.uri + " " + std::string(json_name(r.reachability)) +
           "\n";
  }
  return out;
}

TEST(RunDiscoveryLab, WholeLabThenAHostGoesAway) {
  TOLV_ENTER_LAB();
  tolv_test::LabNetwork net;
  tolv_test::TempDir dir("tolv-discovery-lab");
  std::string error;
  std::vector<std::unique_ptr<tolv_test::IppEvePrinter>> printers;
  auto printer_on = [&](tolv_test::LabHost& host, const std::string& name) {
    tolv_test::IppEvePrinterOptions options;
    options.name = name;
    options.port = 631;
    options.host = &host;
    printers.push_back(tolv_test::IppEvePrinter::start(dir.path() / host.name(), options, error));
    return printers.back() != nullptr;
  };
  // An MFP announcing IPP (answering), LPD and raw over mDNS.
  auto& mfp = net.add_host("mfp", "10.231.0.11");
  ASSERT_TRUE(printer_on(mfp, "Lab MFP 7000")) << error;
  auto mdns = tolv_test::start_avahi(
      mfp, {{"Lab MFP 7000", "_ipp._tcp", 631, {"txtvers=1", "rp=ipp/print", "ty=Lab MFP 7000", "Color=T"}},
            {"Lab MFP 7000", "_printer._tcp", 515, {"rp=auto"}},
            {"Lab MFP 7000", "_pdl-datastream._tcp", 9100, {"ty=Lab MFP 7000"}}});
  ASSERT_TRUE(mdns.error.empty()) << mdns.error;
  // A printer advertised over mDNS that answers nothing.
  auto& ghost = net.add_host("ghost-printer", "10.231.0.12");
  mdns = tolv_test::start_avahi(ghost, {{"Ghost Printer", "_ipp._tcp", 631, {"rp=ipp/print"}}});
  ASSERT_TRUE(mdns.error.empty()) << mdns.error;
  // A WSD printer and scanner, and a computer answering WS-Discovery.
  auto& wsd = net.add_host("wsd-mfp", "10.231.0.21");
  ASSERT_EQ(tolv_test::start_wsd_responder(wsd, {"--metadata", kMetadata}), "");
  auto& computer = net.add_host("computer", "10.231.0.23");
  const auto wsdd = tolv_test::start_wsdd(computer, "COMPUTER");
  ASSERT_TRUE(wsdd.error.empty()) << wsdd.error;
  // A raw-only printer the machine talked to (in its ARP table), a known IPP printer and a
  // host with only an LPD port.
  auto& raw = net.add_host("raw-printer", "10.231.0.31");
  const auto sink = tolv_test::start_socket_sink(raw);
  ASSERT_TRUE(sink.error.empty()) << sink.error;
  auto& known = net.add_host("known-printer", "10.231.0.32");
  ASSERT_TRUE(printer_on(known, "Known Printer")) << error;
  auto& queue_only = net.add_host("lpd-host", "10.231.0.33");
  const auto lpd = tolv_test::start_bsd_lpd(queue_only);
  ASSERT_TRUE(lpd.error.empty()) << lpd.error;
  net.add_silent_address("silent", "10.231.0.99");
  ASSERT_TRUE(tolv_test::tcp_port_open(9100, "10.231.0.31"));

  // The machine's own sources: a CUPS queue, the SANE test scanner and ipp-usb on loopback.
  auto cups = tolv_test::CupsServer::start(18631, error);
  ASSERT_TRUE(cups) << error;
  cups->use_for_clients();
  ASSERT_EQ(cups->add_queue("LabQueue", "ipp://10.231.0.32:631/ipp/print"), "");
  const auto sane = tolv_test::write_sane_test_config(dir.path() / "sane");
  ::setenv("SANE_CONFIG_DIR", sane.c_str(), 1);
  tolv_test::IppEvePrinterOptions usb_options;
  usb_options.name = "USB Printer";
  usb_options.port = 60000;
  auto usb = tolv_test::IppEvePrinter::start(dir.path() / "usb", usb_options, error);
  ASSERT_TRUE(usb) << error;

  // As at start-up: TLS devices pin on first use, here in a store without pins.
  tolv_test::empty_lab_trust_store();

  Runtime runtime;
  auto sink1 = std::make_shared<RecordingSink>();
  const auto first =
      runtime.block_on(run_discovery({"10.231.0.32", " KNOWN-printer ", "10.231.0.99"}, {}, sink1, 7, false));

  // Progress: the three reports in order, then the returned record.
  std::string phases;
  for (const auto& r : sink1->records) phases += r.phase + "\n";
  ASSERT_EQ(sink1->records.size(), 3u) << phases << list(first.routes);
  EXPECT_EQ(sink1->records[0].phase, kPhaseStart);
  EXPECT_EQ(sink1->records[1].phase, kPhaseKnownChecked);
  EXPECT_EQ(sink1->records[2].phase, kPhaseSourcesDone);
  for (const auto& r : sink1->records) {
    EXPECT_EQ(r.run_id, 7u);
    EXPECT_FALSE(r.complete);
  }
  EXPECT_TRUE(first.progress.complete);
  EXPECT_EQ(first.progress.phase,
            discovery_done_phase(first.progress.issues.size(), first.progress.devices.size()));
  EXPECT_GE(first.progress.hosts_scanned, 2u);  // the silent seed and the ARP hosts not verified

  const auto& routes = first.routes;
  EXPECT_TRUE(find_route(routes, ExecutionAdapter::Ipp, "ipp://10.231.0.11:631/ipp/print")) << list(routes);
  EXPECT_TRUE(find_route(routes, ExecutionAdapter::Lpd, "lpd://10.231.0.11:515/auto")) << list(routes);
  EXPECT_TRUE(find_route(routes, ExecutionAdapter::AppSocket, "socket://10.231.0.11:9100")) << list(routes);
  EXPECT_TRUE(find_route(routes, ExecutionAdapter::Wsd, "http://10.231.0.21:5357/DeviceService/"))
      << list(routes);
  EXPECT_TRUE(find_route(routes, ExecutionAdapter::Wsd, "http://10.231.0.21:5357/DeviceService/",
                         DeviceKind::Scanner))
      << list(routes);
  EXPECT_TRUE(find_route(routes, ExecutionAdapter::Ipp, "ipp://127.0.0.1:60000/ipp/print")) << list(routes);
  EXPECT_TRUE(find_route(routes, ExecutionAdapter::SystemPrint, "system://print/LabQueue")) << list(routes);
  bool raw_found = false;
  bool known_found = false;
  bool sane_found = false;
  for (const auto& r : routes) {
    raw_found |= r.host == "10.231.0.31" && r.adapter == ExecutionAdapter::AppSocket;
    known_found |= r.host == "10.231.0.32" && r.adapter == ExecutionAdapter::Ipp;
    sane_found |= r.adapter == ExecutionAdapter::SystemScan;
    EXPECT_NE(r.host, "10.231.0.12") << r.uri;  // the ghost gives nothing
    EXPECT_NE(r.host, "10.231.0.23") << r.uri;  // nor does the computer
    EXPECT_EQ(r.stale_generations, 0) << r.uri;
  }
  EXPECT_TRUE(raw_found) << list(routes);
  EXPECT_TRUE(known_found) << list(routes);
  EXPECT_TRUE(sane_found) << list(routes);
  std::set<std::string> ids;
  for (const auto& d : first.progress.devices) EXPECT_TRUE(ids.insert(d.id).second) << d.id;

  // The MFP leaves the network: the next run carries its routes as stale.
  mfp.set_connected(false);
  mfp.end_processes();
  auto sink2 = std::make_shared<RecordingSink>();
  const auto second = runtime.block_on(run_discovery({"10.231.0.32"}, first.routes, sink2, 8, false));
  const DeviceRoute* gone =
      find_route(second.routes, ExecutionAdapter::Ipp, "ipp://10.231.0.11:631/ipp/print");
  ASSERT_TRUE(gone) << list(second.routes);
  EXPECT_EQ(gone->reachability, Reachability::Stale);
  EXPECT_EQ(gone->stale_generations, 1);
  EXPECT_FALSE(gone->execution_ready);
  const DeviceRoute* still =
      find_route(second.routes, ExecutionAdapter::Wsd, "http://10.231.0.21:5357/DeviceService/");
  ASSERT_TRUE(still);
  EXPECT_EQ(still->stale_generations, 0);

  // Missed again by a run without notices: dropped; with notices it would stay stale.
  auto sink3 = std::make_shared<RecordingSink>();
  const auto third = runtime.block_on(run_discovery({"10.231.0.32"}, second.routes, sink3, 9, false));
  if (third.progress.issues.empty()) {
    EXPECT_FALSE(find_route(third.routes, ExecutionAdapter::Ipp, "ipp://10.231.0.11:631/ipp/print"))
        << list(third.routes);
  } else {
    EXPECT_TRUE(find_route(third.routes, ExecutionAdapter::Ipp, "ipp://10.231.0.11:631/ipp/print"));
  }
}

}  // namespace
}  // namespace tolv
