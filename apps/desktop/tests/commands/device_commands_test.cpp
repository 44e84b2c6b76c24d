// Discovery, the manual probe and the job frames over stand-in lower layers (no device, no
// network): seeds, run ids, catalogue updates, events and the route memory.
#include "../command_harness.hpp"
#include "lib/commands_shared.hpp"
#include "lib/output_sanitation.hpp"
#include "print_core/discovery/device_grouping.hpp"
#include "print_core/discovery/route_merge.hpp"
#include "print_core/document/image_encode.hpp"
#include "print_core/uri/uri_userinfo.hpp"
#include "print_desktop/studio/studio_pages.hpp"

namespace desktop_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

tolv::DeviceRoute route(std::string uri, std::string host,
                        tolv::ExecutionAdapter adapter = tolv::ExecutionAdapter::AppSocket) {
  tolv::DeviceRoute r;
  r.id = uri;
  r.uri = uri;
  r.host = host;
  r.adapter = adapter;
  r.display_name = "Printer at " + host;
  r.reachability = tolv::Reachability::OnlineNow;
  r.execution_ready = true;
  r.priority = 14;
  r.source_label = "LAN Scan";
  return r;
}

class FakeServices final : public DeviceServices {
 public:
  std::shared_ptr<DeviceServices> real = default_device_services();
  std::mutex mutex;
  std::vector<std::string> known_hosts;
  std::vector<std::string> verified;
  std::vector<tolv::DeviceRoute> ladder;
  std::vector<tolv::DeviceRoute> discovered;
  std::vector<std::optional<std::string>> remembered;
  tolv::PrintTicket last_print;
  tolv::ScanTicket last_scan;
  std::string winner = "ipp://alice:secret@10.0.0.9/ipp/print";

  tolv::Awaitable<DiscoveryRunOutcome> run_discovery(AppHandle app, DiscoveryRequest request) override {
    {
      std::lock_guard lock(mutex);
      known_hosts = request.known_hosts;
    }
    tolv::DiscoveryProgress mid;
    mid.run_id = request.run_id;
    mid.phase = "Checking\u2026";
    app.emit("discovery:progress", "{\"mid\":true}");
    DiscoveryRunOutcome outcome;
    outcome.routes = tolv::merge_routes(request.previous, discovered, true);
    outcome.progress.run_id = request.run_id;
    outcome.progress.phase = "Scan complete";
    outcome.progress.complete = true;
    outcome.progress.hosts_scanned = 254;
    outcome.progress.devices = tolv::group_routes_into_devices(outcome.routes);
    outcome.progress.issues = {{"mdns", "timeout", "Bonjour timed out."}};
    co_return outcome;
  }
  tolv::Awaitable<std::vector<tolv::DeviceRoute>> verify_host(HostCheckRequest request) override {
    std::lock_guard lock(mutex);
    verified.push_back(request.host);
    co_return ladder;
  }
  tolv::Awaitable<tolv::JobReceipt> print_job(AppHandle app, PrintJobRequest request) override {
    const std::string device_id = request.device.id;
    {
      std::lock_guard lock(mutex);
      remembered.push_back(request.remembered_uri);
      last_print = request.ticket;
    }
    tolv::AttemptRecord attempt;
    attempt.route_id = winner;
    attempt.status = tolv::AttemptStatus::SentToPrinter;
    attempt.detail = "token=abc123";
    emit_print_job_progress(app, device_id, {attempt});
    tolv::JobReceipt receipt;
    receipt.id = "r1";
    receipt.device_id = device_id;
    receipt.outcome = tolv::AttemptStatus::SentToPrinter;
    receipt.attempts = {attempt};
    // As the job files it: the winner without user information (the attempt keeps it here).
    if (!winner.empty()) receipt.metadata["winner_uri"] = tolv::redact_uri_userinfo(winner);
    co_return receipt;
  }
  tolv::Awaitable<tolv::JobReceipt> scan_job(AppHandle, ScanJobRequest request) override {
    {
      std::lock_guard lock(mutex);
      last_scan = request.ticket;
    }
    tolv::JobReceipt receipt;
    receipt.kind = tolv::DeviceKind::Scanner;
    receipt.device_id = request.device.id;
    receipt.outcome = tolv::AttemptStatus::PartialSaved;
    co_return receipt;
  }
  tolv::Awaitable<CommandResult<StudioCaptured>> studio_capture(AppHandle app,
                                                                ScanJobRequest request) override {
    co_return co_await real->studio_capture(std::move(app), std::move(request));
  }
  tolv::Awaitable<CommandResult<StudioSaveOutcome>> studio_save(StudioSaveRequest request) override {
    co_return co_await real->studio_save(std::move(request));
  }
};

nlohmann::json discovery_args(std::vector<std::string> seeds) {
  return {{"includeSubnetSweep", true}, {"seedHosts", seeds}};
}

TEST(Discovery, SeedsRunIdsCatalogueAndEvents) {
  auto services = std::make_shared<FakeServices>();
  services->discovered = {route("socket://10.0.0.7", "10.0.0.7")};
  CommandHarness app(services);
  std::vector<std::string> seeds = {
      "192.168.1.20", " 192.168.1.20 ", "localhost", "LocalHost",          "127.0.0.1", "127.9.9.9",
      "::1",          "ftp://x",        "",          "[2001:db8::7]:8631", "10.0.0.1",  "10.0.0.2",
      "10.0.0.3",     "10.0.0.4",       "10.0.0.5",  "10.0.0.6",           "10.0.1.17", "10.0.1.18",
      "10.0.1.19",    "10.0.1.20"};
  const auto answer = app.call("start_discovery", discovery_args(seeds));
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(services->known_hosts,
            (std::vector<std::string>{"192.168.1.20", "2001:db8::7", "10.0.0.1", "10.0.0.2", "10.0.0.3",
                                      "10.0.0.4", "10.0.0.5", "10.0.0.6"}));
  const auto result = answer.json();
  EXPECT_EQ(result["run_id"], 1);
  EXPECT_EQ(result["hosts_scanned"], 254);
  EXPECT_EQ(result["devices"].size(), 1u);
  const auto events = app.events->take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].second, "{\"mid\":true}");
  EXPECT_EQ(events[1].first, "discovery:progress");
  EXPECT_EQ(nlohmann::json::parse(events[1].second), result);
  EXPECT_EQ(app.call("get_initial_state").json()["devices"], result["devices"]);

  // The second run seeds from the online route of the first; the probe takes the next run id.
  ASSERT_TRUE(app.call("start_discovery", discovery_args({})).ok);
  EXPECT_EQ(services->known_hosts, (std::vector<std::string>{"10.0.0.7"}));
  services->ladder = {route("socket://10.0.0.8", "10.0.0.8")};
  const auto probe = app.call("probe_manual_target_cmd", {{"target", "10.0.0.8:9100"}}).json();
  EXPECT_EQ(probe["run_id"], 3);
  EXPECT_EQ(probe["hosts_scanned"], 254);
  EXPECT_EQ(probe["phase"], "Manual check found 1 route(s) at 10.0.0.8:9100");
  EXPECT_EQ(probe["devices"].size(), 2u);
  EXPECT_EQ(probe["issues"].size(), 1u);
}

// Loopback written as an IPv4-mapped address, in brackets, inside a URI or as a pin's
// authority is no seed either; the other candidates of the same sources still are.
TEST(Discovery, MappedLoopbackIsNoSeed) {
  auto services = std::make_shared<FakeServices>();
  CommandHarness app(services);
  const std::string fingerprint =
      "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99";
  for (const char* authority : {"[::ffff:127.0.0.1]:631", "[::ffff:127.1.2.3]:443", "10.0.0.6:631"}) {
    ASSERT_TRUE(app.state->tofu_store.set_trusted_pin(authority, fingerprint)) << authority;
  }
  const std::vector<std::string> seeds = {"::ffff:127.0.0.1", "[::ffff:127.0.0.1]:631",
                                          "ipp://[::FFFF:7F00:1]/ipp/print", "[0:0:0:0:0:ffff:7f09:909]",
                                          "10.0.0.5"};
  ASSERT_TRUE(app.call("start_discovery", discovery_args(seeds)).ok);
  EXPECT_EQ(services->known_hosts, (std::vector<std::string>{"10.0.0.5", "10.0.0.6"}));
}

// The endpoints whose pins a run checks: online, ready, encrypted routes with a host, the
// scheme's port when the route names none, one target per authority.
TEST(Discovery, TlsTargetsOfTheRoutesFound) {
  auto offline = route("ipps://offline.lan/ipp/print", "offline.lan", tolv::ExecutionAdapter::Ipp);
  offline.reachability = tolv::Reachability::Stale;
  auto unready = route("https://unready.lan/eSCL", "unready.lan", tolv::ExecutionAdapter::Escl);
  unready.execution_ready = false;
  auto ported = route("IPPS://Printer.Lan.:8631/ipp/print", "Printer.Lan.", tolv::ExecutionAdapter::Ipp);
  ported.port = 8631;
  auto hostless = route("ipps://nohost.lan/ipp/print", "", tolv::ExecutionAdapter::Ipp);
  hostless.host.reset();
  const std::vector<tolv::DeviceRoute> routes = {
      ported,
      route("ipps://Printer.Lan./ipp/print", "Printer.Lan.", tolv::ExecutionAdapter::Ipp),
      route("https://printer.lan/eSCL", "printer.lan", tolv::ExecutionAdapter::Escl),
      route("https://PRINTER.LAN:443/eSCL", "PRINTER.LAN", tolv::ExecutionAdapter::Escl),
      route("ipps://[fd00::5]/ipp/print", "[fd00::5]", tolv::ExecutionAdapter::Ipp),
      route("ipp://plain.lan/ipp/print", "plain.lan", tolv::ExecutionAdapter::Ipp),
      route("http://plain.lan/eSCL", "plain.lan", tolv::ExecutionAdapter::Escl),
      route("xipps://odd.lan/", "odd.lan", tolv::ExecutionAdapter::Ipp),
      offline,
      unready,
      hostless,
  };
  std::vector<std::string> authorities;
  for (const auto& target : tls_targets(routes)) authorities.push_back(target.authority);
  EXPECT_EQ(authorities, (std::vector<std::string>{"printer.lan:8631", "printer.lan:631", "printer.lan:443",
                                                   "[fd00::5]:631"}));
}

// Whatever a route carries for a local tool, no credential of it reaches the page: not in the
// answer, the progress event, nor the catalogue the window reads at start.
TEST(Discovery, DeviceSummariesCarryNoCredentials) {
  auto services = std::make_shared<FakeServices>();
  tolv::DeviceRoute scanner = route("ipp://alice:secret@10.0.0.7/ipp/print", "10.0.0.7");
  scanner.backend_token = "escl:https://alice:secret@10.0.0.7:443";
  scanner.source_uri = "ipps://alice:secret@10.0.0.7/ipp/print";
  services->discovered = {scanner};
  CommandHarness app(services);
  const auto answer = app.call("start_discovery", discovery_args({}));
  ASSERT_TRUE(answer.ok) << answer.body;
  const auto events = app.events->take();
  ASSERT_FALSE(events.empty());
  const std::string initial = app.call("get_initial_state").body;
  for (const std::string& sent : {answer.body, events.back().second, initial}) {
    EXPECT_EQ(sent.find("alice"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("secret"), std::string::npos) << sent;
  }
  const auto token = answer.json()["devices"][0]["routes"][0]["backend_token"];
  EXPECT_EQ(token, "escl:https://10.0.0.7:443");
}

TEST(ManualProbe, RefusalsTakeNoRunIdAndTheLadderIgnoresTheWrittenPort) {
  auto services = std::make_shared<FakeServices>();
  CommandHarness app(services);
  EXPECT_EQ(app.call("probe_manual_target_cmd", {{"target", "ftp://printer"}}).body,
            "Unsupported printer/scanner URI scheme.");
  EXPECT_EQ(app.call("probe_manual_target_cmd", {{"target", "169.254.169.254"}}).body,
            "Refused to probe reserved or link-local metadata address.");
  // Trailing dots make no name of an address the guard refuses, here or in the TLS check.
  EXPECT_EQ(app.call("probe_manual_target_cmd", {{"target", "169.254.169.254.."}}).body,
            "Refused to probe reserved or link-local metadata address.");
  EXPECT_EQ(app.call("check_tls_tofu", {{"host", "169.254.169.254.."}, {"port", 443}}).body,
            "Refused to probe reserved or link-local metadata address.");
  EXPECT_TRUE(app.events->take().empty());
  const auto empty = app.call("probe_manual_target_cmd", {{"target", "socket://10.0.0.9:9101"}}).json();
  EXPECT_EQ(empty["run_id"], 1);
  EXPECT_EQ(empty["hosts_scanned"], 1);
  EXPECT_EQ(empty["phase"], "No printer or scanner responded at socket://10.0.0.9:9101");
  services->ladder = {route("socket://10.0.0.9", "10.0.0.9")};
  for (int i = 0; i < 2; ++i) {
    const auto found = app.call("probe_manual_target_cmd", {{"target", " [2001:db8::9]:9100 "}}).json();
    EXPECT_EQ(found["devices"].size(), 1u);
  }
  EXPECT_EQ(services->verified, (std::vector<std::string>{"10.0.0.9", "2001:db8::9", "2001:db8::9"}));
  const auto events = app.events->take();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(events[0].second), empty);
}

TEST(Jobs, PrintFrameRemembersTheWinnerWithoutUserInformation) {
  auto services = std::make_shared<FakeServices>();
  services->discovered = {route("socket://10.0.0.7", "10.0.0.7")};
  CommandHarness app(services);
  const auto pdf = app.dir.write("docs/a.pdf", "%PDF-1.4\n");
  const auto print = [&](const std::string& device, const std::string& path) {
    return app.call("run_print_job",
                    {{"deviceId", device}, {"routeId", nullptr}, {"ticket", print_ticket_json(path)}});
  };
  // The file check comes before the catalogue lookup.
  EXPECT_EQ(print("nobody", "relative.pdf").body, "Print file must use a clean absolute path.");
  EXPECT_EQ(print("nobody", pdf.string()).body,
            "Selected printer is no longer in the catalog. Refresh devices.");
  ASSERT_TRUE(app.call("start_discovery", discovery_args({})).ok);
  const std::string device = app.call("get_initial_state").json()["devices"][0]["id"];
  EXPECT_EQ(print(device.substr(0, device.size() - 1) + "X", pdf.string()).body,
            "Selected printer is no longer in the catalog. Refresh devices.");
  app.events->take();
  const auto first = print(device, "file://" + pdf.string());
  ASSERT_TRUE(first.ok) << first.body;
  const auto receipt = first.json();
  EXPECT_EQ(receipt["metadata"]["winner_uri"], "ipp://10.0.0.9/ipp/print");
  EXPECT_EQ(receipt["attempts"][0]["detail"].get<std::string>().find("abc123"), std::string::npos);
  EXPECT_EQ(services->last_print.file_path, fs::canonical(pdf).string());
  const auto events = app.events->take();
  ASSERT_EQ(events.size(), 1u);
  const auto progress = nlohmann::ordered_json::parse(events[0].second);
  EXPECT_EQ(progress.begin().key(), "kind");
  EXPECT_EQ(progress["kind"], "printer");
  EXPECT_EQ(progress["attempts"][0]["route_id"], "ipp://10.0.0.9/ipp/print");
  services->winner.clear();  // a job without a winner leaves the memory as it was
  ASSERT_TRUE(print(device, pdf.string()).ok);
  ASSERT_TRUE(print(device, pdf.string()).ok);
  EXPECT_EQ(services->remembered, (std::vector<std::optional<std::string>>{
                                      std::nullopt, "ipp://10.0.0.9/ipp/print", "ipp://10.0.0.9/ipp/print"}));
  // A scan with a blank folder saves into the default scan folder.
  const auto scan = app.call(
      "run_scan_job", {{"deviceId", device}, {"routeId", "auto"}, {"ticket", scan_ticket_json("   ")}});
  ASSERT_TRUE(scan.ok) << scan.body;
  EXPECT_EQ(services->last_scan.output_dir, app.state->default_scan_dir.string());
  EXPECT_EQ(
      app.call("run_scan_job", {{"deviceId", "x"}, {"routeId", nullptr}, {"ticket", scan_ticket_json("/")}})
          .body,
      "Selected scanner is no longer in the catalog. Refresh devices.");
}

// Paths are bytes here, and a name need not be UTF-8. The file that the job and the inspection
// read is the one named, never the one its U+FFFD spelling names (present here, with other
// contents).
TEST(Jobs, APrintFileWhoseNameIsNotUtf8IsTheFileThatIsRead) {
  auto services = std::make_shared<FakeServices>();
  services->discovered = {route("socket://10.0.0.7", "10.0.0.7")};
  CommandHarness app(services);
  const fs::path named = app.dir.write("docs/\xff.pdf", "%PDF-1.4\n");
  app.dir.write("docs/\uFFFD.pdf", "%PDF-1.4\n% another file\n");
  const fs::path in_folder = app.dir.write("docs/\xff-folder/a.pdf", "%PDF-1.4\n%%\n");
  app.dir.write("docs/\uFFFD-folder/a.pdf", "%PDF-1.4\n% another folder\n");
  fs::create_directory_symlink(app.dir.path() / "docs/\xff-folder", app.dir.path() / "docs/linked");
  ASSERT_TRUE(app.call("start_discovery", discovery_args({})).ok);
  const std::string device = app.call("get_initial_state").json()["devices"][0]["id"];
  struct Case {
    const char* what;
    std::string sent;
    fs::path read;
  };
  const Case cases[] = {
      {"a file URL with the byte percent-encoded", "file://" + app.dir.path().string() + "/docs/%FF.pdf",
       named},
      {"a linked folder whose target is not UTF-8", (app.dir.path() / "docs/linked/a.pdf").string(),
       in_folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto printed = app.call(
        "run_print_job", {{"deviceId", device}, {"routeId", nullptr}, {"ticket", print_ticket_json(c.sent)}});
    ASSERT_TRUE(printed.ok) << printed.body;
    EXPECT_EQ(services->last_print.file_path, fs::canonical(c.read).native());
    const auto inspected =
        app.call("inspect_print_file", {{"filePath", c.sent}, {"deviceId", nullptr}, {"routeId", nullptr}});
    ASSERT_TRUE(inspected.ok) << inspected.body;
    EXPECT_EQ(inspected.json()["size_bytes"], fs::file_size(c.read));
  }
}

TEST(Studio, PageEditsKeepOrderAndNumbering) {
  CommandHarness app;
  {
    auto pages = app.runtime.block_on(app.state->studio_pages.write());
    for (int i = 0; i < 4; ++i) {
      StudioPage page;
      page.id = "p" + std::to_string(i);
      page.image = std::make_shared<const std::string>(std::string(10 + i, 'x'));
      page.likely_blank = i == 2;
      pages->push_back(page);
    }
  }
  const auto ids = [](const nlohmann::json& views) {
    std::vector<std::string> out;
    for (const auto& v : views) out.push_back(v["id"]);
    return out;
  };
  EXPECT_EQ(ids(app.call("studio_move_page", {{"pageId", "p0"}, {"delta", 1}}).json()),
            (std::vector<std::string>{"p1", "p0", "p2", "p3"}));
  EXPECT_EQ(ids(app.call("studio_move_page", {{"pageId", "p3"}, {"delta", 5}}).json()),
            (std::vector<std::string>{"p1", "p0", "p2", "p3"}));
  EXPECT_EQ(ids(app.call("studio_move_page", {{"pageId", "p2"}, {"delta", -100}}).json()),
            (std::vector<std::string>{"p2", "p1", "p0", "p3"}));
  const auto after_blank = app.call("studio_delete_blank_pages").json();
  EXPECT_EQ(ids(after_blank), (std::vector<std::string>{"p1", "p0", "p3"}));
  EXPECT_EQ(after_blank[2]["page_number"], 3);
  EXPECT_EQ(after_blank[0]["size_bytes"], 11);
  EXPECT_EQ(ids(app.call("studio_delete_page", {{"pageId", "p0"}}).json()),
            (std::vector<std::string>{"p1", "p3"}));
  EXPECT_EQ(app.call("get_initial_state").json()["studio_pages"].size(), 2u);
  EXPECT_EQ(app.call("studio_clear").body, "null");
  EXPECT_EQ(app.call("studio_save_batch", {{"deviceId", "studio"}, {"ticket", scan_ticket_json("")}}).body,
            "Dode Voruri has no pages to save.");
}

}  // namespace
}  // namespace desktop_test

namespace desktop_test {
namespace {

std::string gray_jpeg(std::uint32_t width, std::uint32_t height) {
  tolv::RgbImage image{
      .width = width, .height = height, .pixels = std::vector<std::uint8_t>(width * height * 3, 120)};
  auto encoded = tolv::encode_jpeg(image, 85);
  return encoded ? std::string(encoded->begin(), encoded->end()) : std::string();
}

TEST(Studio, RotationAndBatchSaveGoThroughTheStudioLayer) {
  CommandHarness app;
  {
    auto pages = app.runtime.block_on(app.state->studio_pages.write());
    for (int i = 0; i < 2; ++i) {
      StudioPage page = tolv::build_studio_page(gray_jpeg(160, 90));
      page.id = "p" + std::to_string(i);
      pages->push_back(page);
    }
  }
  const auto turned = app.call("studio_rotate_page", {{"pageId", "p0"}, {"degrees", 90}});
  ASSERT_TRUE(turned.ok) << turned.body;
  EXPECT_EQ(turned.json()[0]["width_px"], 90);
  EXPECT_EQ(turned.json()[0]["height_px"], 160);
  EXPECT_EQ(turned.json()[0]["id"], "p0");
  const auto refused =
      app.call("studio_save_batch",
               {{"deviceId", "studio"}, {"ticket", scan_ticket_json(app.state->data_dir.string())}});
  EXPECT_EQ(refused.body, "Refused to save scan files inside the internal app trust-store directory.");
  const auto folder = app.dir.path() / "batch";
  auto ticket = scan_ticket_json(folder.string());
  ticket["format"] = "jpeg";
  const auto saved = app.call("studio_save_batch", {{"deviceId", "studio"}, {"ticket", ticket}});
  ASSERT_TRUE(saved.ok) << saved.body;
  const auto receipt = saved.json();
  EXPECT_EQ(receipt["output_paths"].size(), 2u);
  for (const auto& path : receipt["output_paths"]) EXPECT_TRUE(fs::exists(path.get<std::string>())) << path;
  EXPECT_EQ(app.call("get_initial_state").json()["studio_pages"].size(), 0u);
  EXPECT_EQ(app.call("list_receipts", {{"limit", 1}}).json()[0]["id"], receipt["id"]);
}

TEST(Studio, HeldPagesRotateWithinTheLimitAndASavedBatchEmptiesTheList) {
  CommandHarness app;
  tolv::RgbImage sheet{.width = 64, .height = 48, .pixels = std::vector<std::uint8_t>(64 * 48 * 3, 90)};
  const auto jpeg = tolv::encode_jpeg(sheet, 85);
  ASSERT_TRUE(jpeg);
  {
    auto pages = app.runtime.block_on(app.state->studio_pages.write());
    for (int i = 0; i < 2; ++i)
      pages->push_back(tolv::build_studio_page(std::string(jpeg->begin(), jpeg->end())));
  }
  const std::string first = app.call("get_initial_state").json()["studio_pages"][0]["id"];
  auto turned = app.call("studio_rotate_page", {{"pageId", first}, {"degrees", 450}});
  ASSERT_TRUE(turned.ok) << turned.body;
  EXPECT_EQ(turned.json()[0]["id"], first);
  EXPECT_EQ(turned.json()[0]["width_px"], 48);

  // 512 more pages of one shared MiB put the list over the limit: the turn is refused.
  {
    auto pages = app.runtime.block_on(app.state->studio_pages.write());
    auto mib = std::make_shared<const std::string>(std::size_t{1} << 20, 'm');
    for (int i = 0; i < 512; ++i) {
      StudioPage filler;
      filler.id = "filler-" + std::to_string(i);
      filler.image = mib;
      pages->push_back(filler);
    }
  }
  auto refused = app.call("studio_rotate_page", {{"pageId", first}, {"degrees", 90}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(
      refused.body,
      "Rotating this page would exceed the 512 MiB Dode Voruri memory limit. Save or remove pages first.");
  {
    auto pages = app.runtime.block_on(app.state->studio_pages.write());
    pages->resize(2);
  }
  EXPECT_EQ(app.call("get_initial_state").json()["studio_pages"][0]["width_px"], 48);

  // The folder is checked before the pages are read; the name of a device not in the
  // catalogue is Dode Voruri's own.
  EXPECT_EQ(app.call("studio_save_batch",
                     {{"deviceId", "studio"}, {"ticket", scan_ticket_json(app.state->data_dir.string())}})
                .body,
            "Refused to save scan files inside the internal app trust-store directory.");
  nlohmann::json ticket = scan_ticket_json("  ");
  ticket["format"] = "JPG";
  auto saved = app.call("studio_save_batch", {{"deviceId", "studio"}, {"ticket", ticket}});
  ASSERT_TRUE(saved.ok) << saved.body;
  const auto receipt = saved.json();
  EXPECT_EQ(receipt["outcome"], "saved");
  EXPECT_EQ(receipt["device_name"], "Dode Voruri");
  EXPECT_EQ(receipt["summary"], "Saved 2 page(s) from Dode Voruri.");
  ASSERT_EQ(receipt["output_paths"].size(), 2u);
  EXPECT_EQ(fs::path(receipt["output_paths"][0].get<std::string>()).parent_path(),
            app.state->default_scan_dir);
  EXPECT_TRUE(app.call("get_initial_state").json()["studio_pages"].empty());
}

TEST(Studio, ARefusedFolderIsReportedBeforeAnEmptyList) {
  CommandHarness app;
  EXPECT_EQ(app.call("studio_save_batch",
                     {{"deviceId", "studio"}, {"ticket", scan_ticket_json(app.state->data_dir.string())}})
                .body,
            "Refused to save scan files inside the internal app trust-store directory.");
}

}  // namespace
}  // namespace desktop_test
