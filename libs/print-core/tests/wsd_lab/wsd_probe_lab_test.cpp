// The WS-Discovery probe against scripted WSD devices and wsdd in lab hosts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "print_core/net/runtime.hpp"
#include "print_core/wsd/wsd_probe.hpp"
#include "tolv_test/discovery_peers.hpp"
#include "tolv_test/lab.hpp"
#include "tolv_test/lab_network.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;

// Both the scripted responders and the direct Get test serve this one recorded reply. The expected
// model name "ECOSYS M2040dn" comes from it, so swapping the file means changing those assertions
// too.
const std::string kMetadata =
    std::string(TOLV_TEST_DATA_DIR) + "/wsd/kyocera-ecosys-m2040dn-getresponse-metadata.xml";

// All peers start first, a single probe then runs against them together, and the checks go from
// the returned routes to the request logs. The logs show what was really sent, which the routes
// alone can't prove.
TEST(WsdProbeLab, ScriptedDevicesAndAComputer) {
  TOLV_ENTER_LAB();
  tolv_test::LabNetwork net;
  auto& mfp = net.add_host("mfp-wsd", "10.231.0.21");
  auto& fault = net.add_host("printer-fault", "10.231.0.22");
  auto& computer = net.add_host("computer", "10.231.0.23");
  auto& liar = net.add_host("liar", "10.231.0.24");
  auto& moved = net.add_host("scanner-moved", "10.231.0.25");
  auto& credentials = net.add_host("printer-credentials", "10.231.0.26");
  // The first XAddr is a link-local IPv6 address that the probe must pass over for the second. The
  // query is written as &amp; because it travels inside XML; the route must come out with a plain
  // &.
  ASSERT_EQ(tolv_test::start_wsd_responder(
                mfp, {"--metadata", kMetadata, "--xaddrs",
                      "http://[fe80::1]:{port}/x http://{address}:{port}/DeviceService/?x=1&amp;y=2"}),
            "");
  // This device names two types but may yield only a print route, since wsdp:Device adds none of
  // its own. The 500 makes its metadata Get fail.
  ASSERT_EQ(tolv_test::start_wsd_responder(fault, {"--types", "wsdp:Device wprt:PrintDeviceType", "--status",
                                                   "500", "--uuid", "11111111-2222-4333-8444-555555555555"}),
            "");
  // Neither address is the responder's own: one is a host name, the other belongs to a different
  // IP than the one that answers. No route may come of either.
  ASSERT_EQ(tolv_test::start_wsd_responder(
                liar, {"--xaddrs", "http://printer.local:{port}/ http://10.231.0.99:{port}/"}),
            "");
  ASSERT_EQ(tolv_test::start_wsd_responder(
                moved, {"--types", "scan:ScanDeviceType", "--status", "302", "--metadata", kMetadata}),
            "");
  // An XAddr with user information is refused; the clean one after it in the same match wins.
  ASSERT_EQ(tolv_test::start_wsd_responder(
                credentials, {"--types", "wprt:PrintDeviceType", "--metadata", kMetadata, "--xaddrs",
                              "http://admin:secret@{address}:{port}/Secret http://{address}:{port}/Clean"}),
            "");
  // A real wsdd plays an ordinary computer, which must not show up as a printer or scanner.
  auto& wsdd = computer.start({"wsdd", "-i", "eth0", "-4", "-s", "-n", "COMPUTER"}, {}, "wsdd.log");
  ASSERT_TRUE(computer.wait_for_udp_bound(3702, &wsdd)) << wsdd.log();

  Runtime runtime;
  // The first duration is how long the probe listens for matches, the second the time limit of a
  // metadata Get.
  const auto outcome = runtime.block_on(wsd_probe(1600ms, 1800ms));
  EXPECT_TRUE(outcome.issues.empty());

  // The map puts the routes in id order, so the comparison below doesn't depend on which device
  // answered first. It holds pointers into outcome.routes, so outcome must stay alive and
  // unchanged while they are used.
  std::map<std::string, const DeviceRoute*> by_id;
  for (const auto& r : outcome.routes) by_id[r.id] = &r;
  std::vector<std::string> ids;
  for (const auto& [id, r] : by_id) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "wsd-print|http://10.231.0.21:5357/DeviceService",
                     "wsd-print|http://10.231.0.22:5357/DeviceService",
                     "wsd-print|http://10.231.0.26:5357/Clean",
                     "wsd-scan|http://10.231.0.21:5357/DeviceService",
                     "wsd-scan|http://10.231.0.25:5357/DeviceService",
                 }));
  std::vector<std::string> hosts = outcome.hosts;
  std::sort(hosts.begin(), hosts.end());
  EXPECT_EQ(hosts, (std::vector<std::string>{"10.231.0.21", "10.231.0.22", "10.231.0.25", "10.231.0.26"}));

  // The device that is printer and scanner: two routes alike but for id, kind and notes.
  const DeviceRoute* print = by_id["wsd-print|http://10.231.0.21:5357/DeviceService"];
  const DeviceRoute* scan = by_id["wsd-scan|http://10.231.0.21:5357/DeviceService"];
  // operator[] adds a null pointer for an id that isn't there, so this has to stop the test before
  // the pointers are followed.
  ASSERT_TRUE(print && scan);
  EXPECT_EQ(print->uri, "http://10.231.0.21:5357/DeviceService/?x=1&y=2");
  EXPECT_EQ(print->display_name, "Kyocera:ECOSYS M2040dn:KM7B6A91");
  EXPECT_EQ(print->make_and_model, "ECOSYS M2040dn");
  EXPECT_EQ(print->serial_number, "VCF9192281");
  EXPECT_EQ(print->device_uuid, "4509a320-00a0-008f-00b6-002507510eca");
  EXPECT_EQ(print->proof_type, "WS-Discovery ProbeMatch + WS-Transfer");
  EXPECT_EQ(print->reachability, Reachability::OnlineNow);
  EXPECT_FALSE(print->execution_ready);
  EXPECT_EQ(print->priority, 85);
  EXPECT_EQ(print->port, 5357);
  EXPECT_EQ(print->notes, std::vector<std::string>{"Discovered via WS-Discovery (UDP 3702)."});
  EXPECT_EQ(scan->notes, std::vector<std::string>{"Scanner discovered via WS-Discovery (UDP 3702)."});
  EXPECT_EQ(scan->kind, DeviceKind::Scanner);
  EXPECT_EQ(scan->display_name, print->display_name);
  // Equal times show that both routes carry the same check time rather than one taken for each
  // kind.
  EXPECT_EQ(scan->checked_at, print->checked_at);

  // A failed Get (500, or a redirect that is not followed) leaves the ProbeMatch alone.
  for (const char* id : {"wsd-print|http://10.231.0.22:5357/DeviceService",
                         "wsd-scan|http://10.231.0.25:5357/DeviceService"}) {
    const DeviceRoute* r = by_id[id];
    ASSERT_TRUE(r) << id;
    EXPECT_EQ(r->proof_type, "WS-Discovery ProbeMatch only") << id;
    EXPECT_EQ(r->reachability, Reachability::ConnectionOnly) << id;
    EXPECT_FALSE(r->make_and_model) << id;
    EXPECT_EQ(r->display_name, "WSD Device (" + *r->host + ")") << id;
  }

  // What the devices received: three Probes, one per type, each with its own MessageID, and one
  // Get whose To carries the escaped address.
  std::this_thread::sleep_for(200ms);
  // The responder writes this log on its own, so the pause before the read gives it time to record
  // the last request.
  const std::string requests = tolv_test::read_file(mfp.dir() / "requests.log");
  for (const char* type : {"wprt:PrintDeviceType", "wscn:ScanDeviceType", "wsdp:Device"}) {
    EXPECT_NE(requests.find(std::string("<wsd:Types>") + type + "</wsd:Types>"), std::string::npos) << type;
  }
  // The same address appears in two forms: with a plain & in the HTTP request here, and escaped as
  // &amp; in the XML body checked next.
  EXPECT_NE(requests.find("POST /DeviceService/?x=1&y=2 application/soap+xml; charset=utf-8"),
            std::string::npos)
      << requests;
  EXPECT_NE(requests.find("<wsa:To>http://10.231.0.21:5357/DeviceService/?x=1&amp;y=2</wsa:To>"),
            std::string::npos);
  const DeviceRoute* clean = by_id["wsd-print|http://10.231.0.26:5357/Clean"];
  ASSERT_TRUE(clean);
  EXPECT_EQ(clean->uri, "http://10.231.0.26:5357/Clean");
  EXPECT_EQ(clean->proof_type, "WS-Discovery ProbeMatch + WS-Transfer");
  const std::string asked = tolv_test::read_file(credentials.dir() / "requests.log");
  // The space after /Clean ends the path, so a longer path starting the same way wouldn't match.
  EXPECT_NE(asked.find("POST /Clean "), std::string::npos) << asked;
  // The search is case-sensitive: "Secret" is the path of the refused address and "secret" its
  // password, so each needs its own check.
  EXPECT_EQ(asked.find("Secret"), std::string::npos) << asked;
  EXPECT_EQ(asked.find("secret"), std::string::npos) << asked;
  // The liar named no address of its own, so it was never asked.
  EXPECT_EQ(tolv_test::read_file(liar.dir() / "requests.log").find("POST"), std::string::npos);
}

// One responder naming seventy endpoints: sixty-four candidates are kept, each asked once.
TEST(WsdProbeLab, AtMostSixtyFourCandidates) {
  TOLV_ENTER_LAB();
  tolv_test::LabNetwork net;
  auto& hub = net.add_host("wsd-hub", "10.231.0.21");
  ASSERT_EQ(tolv_test::start_wsd_responder(hub, {"--matches", "70", "--types", "wprt:PrintDeviceType"}), "");
  Runtime runtime;
  const auto outcome = runtime.block_on(wsd_probe(1600ms, 1800ms));
  EXPECT_EQ(outcome.routes.size(), 64u);
  // All the endpoints share one address, so 64 routes still give a single host.
  EXPECT_EQ(outcome.hosts, std::vector<std::string>{"10.231.0.21"});
  std::this_thread::sleep_for(200ms);
  const std::string requests = tolv_test::read_file(hub.dir() / "requests.log");
  std::size_t posts = 0;
  // Counting the requests shows that the limit applies before the Gets. Were the list cut only
  // afterwards, the routes would still number 64 but the log would hold 70 posts.
  for (std::size_t at = requests.find("POST "); at != std::string::npos; at = requests.find("POST ", at + 1))
    ++posts;
  EXPECT_EQ(posts, 64u);
}

TEST(WsdProbeLab, ZeroWindowSendsAndReturnsNothing) {
  TOLV_ENTER_LAB();
  tolv_test::LabNetwork net;
  auto& mfp = net.add_host("mfp-wsd", "10.231.0.21");
  ASSERT_EQ(tolv_test::start_wsd_responder(mfp, {}), "");
  Runtime runtime;
  // Only the listening window is zero; the Get keeps its usual limit. A responder is running, so
  // the empty result comes from the window and not from an empty network, and it isn't reported as
  // an issue.
  const auto outcome = runtime.block_on(wsd_probe(0ms, 1800ms));
  EXPECT_TRUE(outcome.routes.empty());
  EXPECT_TRUE(outcome.issues.empty());
}

// The Get on its own against devices that answer in every way it must judge.
TEST(WsdTransferGetLab, RepliesStatusesSizesAndSilence) {
  TOLV_ENTER_LAB();
  tolv_test::LabNetwork net;
  auto& device = net.add_host("wsd-device", "10.231.0.21");
  // Each row is one server with its own port and behaviour, so a single host covers every case.
  // The two body sizes straddle the limit of 256 * 1024 = 262144 bytes.
  const struct {
    int port;
    std::vector<std::string> args;
  } servers[] = {
      {5361, {"--metadata", kMetadata}},
      {5362, {}},  // 200 with an empty body
      {5363, {"--status", "500"}},
      {5364, {"--status", "302"}},
      {5365, {"--body-bytes", "262144"}},
      {5366, {"--body-bytes", "262145"}},
      {5367, {"--hang"}},
  };
  for (const auto& s : servers) {
    std::vector<std::string> argv = {
        "/usr/bin/python3",
        std::string(TOLV_SOURCE_DIR) + "/libs/print-core/tests/wsd_lab/wsd_responder.py",
        "--address",
        device.address(),
        "--http-port",
        std::to_string(s.port),
        "--http-only",
        "--log",
        (device.dir() / ("requests-" + std::to_string(s.port) + ".log")).string()};
    argv.insert(argv.end(), s.args.begin(), s.args.end());
    auto& peer = device.start(argv, {}, "http-" + std::to_string(s.port) + ".log");
    // Most of these cases expect no result, which a refused connection would give as well. Waiting
    // for the port makes sure that the reply itself is being judged.
    ASSERT_TRUE(device.wait_for_tcp_listening(s.port, &peer)) << peer.log();
  }
  Runtime runtime;
  auto get = [&](int port) {
    return runtime.block_on(wsd_transfer_get("http://10.231.0.21:" + std::to_string(port) + "/dev", 1800ms));
  };
  auto full = get(5361);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->model_name, "ECOSYS M2040dn");
  EXPECT_EQ(get(5362), WsdMetadata{});  // present, with nothing in it
  EXPECT_FALSE(get(5363));
  EXPECT_FALSE(get(5364));
  // A body of exactly 262144 bytes is accepted and its name is read; one byte more, on port 5366,
  // gives no result at all rather than a shortened one.
  auto at_limit = get(5365);
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->friendly_name, "Padded");
  EXPECT_FALSE(get(5366));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(get(5367));
  const auto waited = std::chrono::steady_clock::now() - started;
  // The lower bound sits just under the 1800 ms limit and shows that the Get waited for the silent
  // server instead of failing early. The upper bound is wide so that a slow machine still passes.
  EXPECT_GE(waited, 1700ms);
  EXPECT_LT(waited, 10s);
  EXPECT_FALSE(runtime.block_on(wsd_transfer_get("not a url", 1800ms)));
}

}  // namespace
}  // namespace tolv
