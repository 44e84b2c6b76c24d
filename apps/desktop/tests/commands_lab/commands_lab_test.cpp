// The commands against real peers in the lab's namespace: trust pins against an IPPS
// ippeveprinter whose certificate rotates, the manual probe of it, discovery seeds that never
// reach loopback, and cancellation on the printer and in a private cupsd queue.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <thread>

#include "../command_harness.hpp"
#include "print_core/store/receipt_log.hpp"
#include "tolv_test/lab_network.hpp"
#include "tolv_test/print_peers.hpp"

namespace desktop_test {
namespace {

constexpr int kPrinterPort = 8631;

std::unique_ptr<tolv_test::IppEvePrinter> start_printer(const tolv_test::TempDir& dir,
                                                        const std::string& command = {}) {
  tolv_test::IppEvePrinterOptions options;
  options.port = kPrinterPort;
  options.command = command;
  std::string error;
  auto printer = tolv_test::IppEvePrinter::start(dir.path(), options, error);
  EXPECT_TRUE(printer) << error;
  return printer;
}

// An IPPS printer on port 631 of a lab host, where discovery may look for it.
std::unique_ptr<tolv_test::IppEvePrinter> start_printer_on(tolv_test::LabHost& host,
                                                           const tolv_test::TempDir& dir) {
  tolv_test::IppEvePrinterOptions options;
  options.port = 631;
  options.host = &host;
  std::string error;
  auto printer = tolv_test::IppEvePrinter::start(dir.path(), options, error);
  EXPECT_TRUE(printer) << error;
  return printer;
}

TEST(CommandsLab, TrustPinsArePinnedCheckedAndReplacedAgainstARealIppsPeer) {
  TOLV_ENTER_LAB();
  tolv_test::TempDir peer("tolv-app-ipps");
  auto printer = start_printer(peer);
  ASSERT_TRUE(printer);
  CommandHarness app;
  const nlohmann::json args = {{"host", " LOCALHOST. "}, {"port", kPrinterPort}};
  const auto first = app.call("check_tls_tofu", args);
  ASSERT_TRUE(first.ok) << first.body;
  const auto pinned = nlohmann::ordered_json::parse(first.body);
  EXPECT_EQ(pinned["authority"], "localhost:8631");
  EXPECT_EQ(pinned["status"], "trusted_new");
  EXPECT_TRUE(pinned["expected_fingerprint"].is_null());
  const auto again = app.call("check_tls_tofu", args).json();
  EXPECT_EQ(again["status"], "trusted_match");
  EXPECT_EQ(again["expected_fingerprint"], pinned["observed_fingerprint"]);
  const auto pins = app.call("list_tofu_pins").json();
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(pins[0]["sha256_fingerprint"], pinned["observed_fingerprint"]);

  std::string error;
  ASSERT_TRUE(printer->restart_with_new_certificate(error)) << error;
  const auto changed = app.call("check_tls_tofu", args).json();
  EXPECT_EQ(changed["status"], "mismatch");
  EXPECT_EQ(changed["expected_fingerprint"], pinned["observed_fingerprint"]);
  EXPECT_NE(changed["observed_fingerprint"], pinned["observed_fingerprint"]);
  EXPECT_EQ(app.call("list_tofu_pins").json()[0]["sha256_fingerprint"], pinned["observed_fingerprint"]);

  const auto accepted =
      app.call("accept_tofu_fingerprint",
               {{"authority", "localhost:8631"}, {"fingerprint", changed["observed_fingerprint"]}});
  ASSERT_TRUE(accepted.ok) << accepted.body;
  EXPECT_EQ(app.call("check_tls_tofu", args).json()["status"], "trusted_match");
  EXPECT_EQ(app.call("check_tls_tofu", {{"host", "127.0.0.1"}, {"port", 9}}).body,
            "Could not read TLS certificate from 127.0.0.1:9.");
  EXPECT_TRUE(app.warnings->lines().empty());
}

TEST(CommandsLab, ManualProbeOfARealPrinterJoinsTheCatalogueOnce) {
  TOLV_ENTER_LAB();
  tolv_test::TempDir peer("tolv-app-probe");
  auto printer = start_printer(peer);
  ASSERT_TRUE(printer);
  CommandHarness app;
  const std::string target = "ipp://lab:secret@127.0.0.1:8631/ipp/print";
  for (int round = 0; round < 2; ++round) {
    const auto answer = app.call("probe_manual_target_cmd", {{"target", target}});
    ASSERT_TRUE(answer.ok) << answer.body;
    const auto progress = answer.json();
    EXPECT_EQ(progress["phase"], "Manual check found 1 route(s) at ipp://127.0.0.1:8631/ipp/print");
    ASSERT_EQ(progress["devices"].size(), 1u);
    const auto& routes = progress["devices"][0]["routes"];
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0]["priority"], 8);
    EXPECT_EQ(routes[0]["source_label"], "Manual check");
    EXPECT_EQ(routes[0]["proof_type"], "IPP Get-Printer-Attributes");
    EXPECT_EQ(routes[0]["uri"], "ipp://127.0.0.1:8631/ipp/print");
    EXPECT_EQ(routes[0]["families"], nlohmann::json::array({"manual"}));
  }
  const auto silent = app.call("probe_manual_target_cmd", {{"target", "ipp://127.0.0.1:9/ipp/print"}}).json();
  EXPECT_EQ(silent["phase"], "No printer or scanner responded at ipp://127.0.0.1:9/ipp/print");
  EXPECT_EQ(silent["devices"].size(), 1u);
  EXPECT_EQ(app.events->take().size(), 3u);
}

// Loopback and "localhost" are never seeds, so of the three seeds only the lab host is verified.
TEST(CommandsLab, DiscoveryRunFindsThePrinterAndPinsItsCertificate) {
  TOLV_ENTER_LAB();
  tolv_test::LabNetwork net;
  tolv_test::TempDir peer("tolv-app-discovery");
  auto printer = start_printer_on(net.add_host("seeded-printer", "10.231.0.12"), peer);
  ASSERT_TRUE(printer);
  tolv_test::TempDir loopback_peer("tolv-app-loopback");
  auto loopback = start_printer(loopback_peer);
  ASSERT_TRUE(loopback);
  CommandHarness app;
  const nlohmann::json seeds = {"127.0.0.1:8631", "localhost", "10.231.0.12"};
  const auto answer = app.call("start_discovery", {{"includeSubnetSweep", false}, {"seedHosts", seeds}},
                               std::chrono::seconds(120));
  ASSERT_TRUE(answer.ok) << answer.body;
  const auto result = answer.json();
  EXPECT_EQ(result["run_id"], 1);
  EXPECT_EQ(result["complete"], true);
  ASSERT_EQ(result["devices"].size(), 1u) << result.dump(1);
  EXPECT_EQ(result["devices"][0]["host"], "10.231.0.12");
  const auto events = app.events->take();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "discovery:progress");
  EXPECT_EQ(nlohmann::json::parse(events.back().second), result);

  // The run pinned the certificate the printer shows: a check of it now matches the pin.
  const auto pins = app.call("list_tofu_pins").json();
  ASSERT_EQ(pins.size(), 1u) << pins.dump();
  EXPECT_EQ(pins[0]["authority"], "10.231.0.12:631");
  const auto check = app.call("check_tls_tofu", {{"host", "10.231.0.12"}, {"port", 631}}).json();
  EXPECT_EQ(check["status"], "trusted_match");
  EXPECT_EQ(check["expected_fingerprint"], pins[0]["sha256_fingerprint"]);
}

// Listeners on this machine's loopback at the ports the host ladder probes (TCP 443, 80, 8080,
// 9100, 515 and SNMP's UDP 161), counting every connection and datagram that reaches them. Port
// 631 is left out: the print-queue inventory may ask a local scheduler there.
class LoopbackTrap {
 public:
  LoopbackTrap() {
    for (const int port : {443, 80, 8080, 9100, 515}) listen_on(SOCK_STREAM, port);
    listen_on(SOCK_DGRAM, 161);
    watcher_ = std::thread([this] { watch(); });
  }
  ~LoopbackTrap() {
    stop_ = true;
    watcher_.join();
    for (const auto& [fd, type] : sockets_) ::close(fd);
  }
  int hits() const { return hits_.load(); }

 private:
  void listen_on(int type, int port) {
    const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << port;
    if (type == SOCK_STREAM) ::listen(fd, 64);
    sockets_.emplace_back(fd, type);
  }
  void watch() {
    std::vector<pollfd> polled;
    for (const auto& [fd, type] : sockets_) polled.push_back({fd, POLLIN, 0});
    while (!stop_) {
      if (::poll(polled.data(), polled.size(), 50) <= 0) continue;
      for (std::size_t i = 0; i < polled.size(); ++i) {
        if (!(polled[i].revents & POLLIN)) continue;
        if (sockets_[i].second == SOCK_STREAM) {
          const int accepted = ::accept(polled[i].fd, nullptr, nullptr);
          if (accepted >= 0) {
            ++hits_;
            ::close(accepted);
          }
        } else {
          char datagram[2048];
          if (::recv(polled[i].fd, datagram, sizeof datagram, 0) >= 0) ++hits_;
        }
      }
    }
  }

  std::vector<std::pair<int, int>> sockets_;  // descriptor, socket type
  std::atomic<int> hits_{0};
  std::atomic<bool> stop_{false};
  std::thread watcher_;
};

// Loopback is never a seed, however it is written: as an IPv4-mapped IPv6 address, bracketed or
// inside a URI, behind a name (alone or beside another address), or as the authority of a pin
// stored for such a name. The run reaches none of the machine's own ports.
TEST(CommandsLab, LoopbackInAnySpellingNeverSeedsDiscovery) {
  TOLV_ENTER_LAB();
  tolv_test::set_lab_hosts(
      {{"127.0.0.1", "loopback-alias.lab mixed.lab"}, {"10.231.9.9", "mixed.lab"}, {"::1", "loopback6.lab"}});
  LoopbackTrap trap;
  CommandHarness app;
  const std::string fingerprint =
      "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99";
  for (const char* authority : {"loopback-alias.lab:631", "[::ffff:127.0.0.1]:631"}) {
    ASSERT_TRUE(app.state->tofu_store.set_trusted_pin(authority, fingerprint)) << authority;
  }
  const nlohmann::json seeds = {
      "::ffff:127.0.0.1",    "[::ffff:127.0.0.1]:631", "ipp://[::FFFF:7F00:1]/ipp/print",
      "LOOPBACK-ALIAS.lab.", "loopback6.lab",          "mixed.lab"};
  const auto answer = app.call("start_discovery", {{"includeSubnetSweep", false}, {"seedHosts", seeds}},
                               std::chrono::seconds(120));
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(trap.hits(), 0);

  // The trap itself counts what reaches it.
  ASSERT_TRUE(tolv_test::tcp_port_open(9100));
  for (int i = 0; i < 100 && trap.hits() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(trap.hits(), 1);
}

// A printer pinned by one run whose certificate then changes: its IPPS route fails and its
// plain route is withheld, so nothing of it is online and its routes go stale and leave the
// catalogue; still every later run says why, also after a restart with no seed but its pin.
TEST(CommandsLab, DiscoveryReportsTheChangedCertificateOfAPinnedPrinterAtEveryRun) {
  TOLV_ENTER_LAB();
  tolv_test::LabNetwork net;
  tolv_test::TempDir peer("tolv-app-rotated");
  auto printer = start_printer_on(net.add_host("rotating-printer", "10.231.0.11"), peer);
  ASSERT_TRUE(printer);
  std::optional<CommandHarness> app;
  app.emplace();
  const nlohmann::json args = {{"includeSubnetSweep", false}, {"seedHosts", {"10.231.0.11"}}};
  const std::string authority = "10.231.0.11:631";

  const auto first = app->call("start_discovery", args, std::chrono::seconds(120));
  ASSERT_TRUE(first.ok) << first.body;
  const nlohmann::json first_record = first.json();
  for (const auto& issue : first_record["issues"]) EXPECT_NE(issue["lane"], "tls") << first.body;
  const auto pins = app->call("list_tofu_pins").json();
  ASSERT_EQ(pins.size(), 1u) << pins.dump();
  EXPECT_EQ(pins[0]["authority"], authority);

  std::string error;
  ASSERT_TRUE(printer->restart_with_new_certificate(error)) << error;
  const auto scan_reports_the_change = [&](const nlohmann::json& scan_args, const std::string& when) {
    const auto again = app->call("start_discovery", scan_args, std::chrono::seconds(120));
    ASSERT_TRUE(again.ok) << when << ": " << again.body;
    const auto progress = again.json();
    std::vector<nlohmann::json> tls;
    for (const auto& issue : progress["issues"]) {
      if (issue["lane"] == "tls") tls.push_back(issue);
    }
    ASSERT_EQ(tls.size(), 1u) << when << ": " << again.body;
    EXPECT_EQ(tls[0]["kind"], "tofu_mismatch");
    EXPECT_EQ(
        tls[0]["summary"],
        "TLS certificate changed on " + authority +
            ". Re-verify or trust the rotated certificate in Diagnostics before sending sensitive jobs.");
    // The final text counts the notice.
    EXPECT_EQ(progress["phase"], "Scan complete with " + std::to_string(progress["issues"].size()) +
                                     " notice(s) \u2014 found " + std::to_string(progress["devices"].size()) +
                                     " device(s)")
        << when;
    const auto stored = app->call("list_tofu_pins").json();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["sha256_fingerprint"], pins[0]["sha256_fingerprint"]) << when;  // never replaced
  };
  for (const char* when : {"first scan", "second scan", "third scan"}) scan_reports_the_change(args, when);
  app.reset();
  app.emplace(Restarted{});
  scan_reports_the_change({{"includeSubnetSweep", false}, {"seedHosts", nlohmann::json::array()}},
                          "start-up scan after a restart");
}

// A job on the printer that stays processing long enough to be cancelled.
int submit_slow_job(const tolv_test::TempDir& dir, const std::string& uri) {
  const auto test = dir.write(
      "print.test",
      "{\n OPERATION Print-Job\n GROUP operation-attributes-tag\n"
      " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
      " ATTR uri printer-uri $uri\n ATTR name requesting-user-name lab\n"
      " ATTR mimeMediaType document-format text/plain\n FILE $filename\n"
      " STATUS successful-ok\n EXPECT job-id OF-TYPE integer\n DISPLAY job-id\n}\n");
  const auto document = dir.write("doc.txt", "hello\n");
  const auto result = tolv_test::run_command(
      {tolv_test::find_program("ipptool"), "-t", "-d", "filename=" + document.string(), uri, test.string()});
  std::smatch match;
  if (std::regex_search(result.output, match, std::regex(R"(job-id \(integer\) = (\d+))"))) {
    return std::stoi(match[1]);
  }
  ADD_FAILURE() << result.output;
  return 0;
}

TEST(CommandsLab, CancelReachesThePrinterAndAPrivateQueue) {
  TOLV_ENTER_LAB();
  tolv_test::TempDir peer("tolv-app-cancel");
  const auto slow = peer.write("slow.sh", "#!/bin/sh\nsleep 40\n");
  ::chmod(slow.c_str(), 0755);
  auto printer = start_printer(peer, slow.string());
  ASSERT_TRUE(printer);
  std::string error;
  auto cups = tolv_test::CupsServer::start(8632, error);
  ASSERT_TRUE(cups) << error;
  ASSERT_EQ(cups->add_queue("labq", printer->uri()), "");
  cups->use_for_clients();
  CommandHarness app;

  const int job = submit_slow_job(peer, printer->uri());
  ASSERT_GT(job, 0);
  tolv::JobReceipt receipt;
  receipt.id = "printed";
  receipt.kind = tolv::DeviceKind::Printer;
  receipt.outcome = tolv::AttemptStatus::SentToPrinter;
  receipt.created_at = "2026-12-26T10:00:00Z";
  receipt.metadata["winner_uri"] = printer->uri();
  tolv::AttemptRecord ipp;
  ipp.adapter = tolv::ExecutionAdapter::Ipp;
  ipp.job_id = std::to_string(job);
  receipt.attempts.push_back(ipp);
  ipp.job_id = "999";  // owned, but unknown to the printer
  receipt.attempts.push_back(ipp);

  const auto queued =
      cups->client({"lp", "-d", "labq", "-H", "hold", peer.write("q.txt", "queued\n").string()});
  std::smatch match;
  ASSERT_TRUE(std::regex_search(queued.output, match, std::regex(R"(request id is (labq-\d+))")))
      << queued.output;
  const std::string request = match[1];
  tolv::AttemptRecord local;
  local.adapter = tolv::ExecutionAdapter::SystemPrint;
  local.job_id = request;
  receipt.attempts.push_back(local);
  ASSERT_TRUE(tolv::append_receipt(app.state->jobs_path, receipt));

  // The request may spell the printer differently; the cancel goes to the stored URI.
  const std::string spelled = "IPP://LOCALHOST:8631/ipp/print";
  const auto cancelled = app.call(
      "cancel_job", {{"adapter", "ipp"}, {"routeUri", spelled}, {"jobId", " +" + std::to_string(job) + " "}});
  EXPECT_EQ(cancelled.body, "null");
  const auto unknown =
      app.call("cancel_job", {{"adapter", "ipp"}, {"routeUri", printer->uri()}, {"jobId", "999"}});
  EXPECT_EQ(unknown.body, "Printer could not cancel job #999 (ClientErrorNotFound).");

  EXPECT_EQ(app.call("cancel_job", {{"adapter", "system_print"}, {"routeUri", ""}, {"jobId", request}}).body,
            "null");
  const auto listed = cups->client({"lpstat", "-o", "labq"});
  EXPECT_EQ(listed.output.find(request), std::string::npos) << listed.output;
  EXPECT_EQ(app.call("cancel_job", {{"adapter", "system_print"}, {"routeUri", ""}, {"jobId", request}}).body,
            "System print queue could not cancel job " + request + ".");
}

}  // namespace
}  // namespace desktop_test
