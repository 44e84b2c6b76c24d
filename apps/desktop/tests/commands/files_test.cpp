// Commands over the receipt log, saved outputs, cancellation ownership, trust pins and the
// diagnostics export, through the dispatcher.
#include <sys/stat.h>

#include <fstream>

#include "../command_harness.hpp"
#include "print_core/store/receipt_log.hpp"
#include "tolv_test/fake_programs.hpp"
#include "tolv_test/folder_swap.hpp"

namespace desktop_test {
namespace {

namespace fs = std::filesystem;

tolv::JobReceipt receipt(int n, tolv::DeviceKind kind = tolv::DeviceKind::Scanner) {
  tolv::JobReceipt r;
  r.id = "receipt-" + std::to_string(n);
  r.kind = kind;
  r.device_name = "Device";
  r.device_id = "dev";
  r.outcome = tolv::AttemptStatus::Saved;
  r.summary = "Job " + std::to_string(n);
  r.created_at = "2026-12-26T10:00:00Z";
  return r;
}

void append(const CommandHarness& app, const tolv::JobReceipt& r) {
  ASSERT_TRUE(tolv::append_receipt(app.state->jobs_path, r));
}

TEST(Receipts, ListClampsItsLimitAndSanitises) {
  CommandHarness app;
  EXPECT_EQ(app.call("list_receipts", {{"limit", 0}}).body, "[]");
  for (int i = 0; i < 250; ++i) {
    auto r = receipt(i);
    if (i == 249) {
      r.summary = std::string(401, 's');
      r.metadata["winner_uri"] = "ipp://alice:secret@printer.lan/ipp/print";
      tolv::AttemptRecord attempt;
      attempt.route_id = "ipp://alice:secret@printer.lan/ipp/print";
      attempt.detail = std::string(1000, 'd') + " password=hunter2";
      r.attempts.push_back(attempt);
    }
    append(app, r);
  }
  const auto sizes = [&](std::uint64_t limit) {
    return app.call("list_receipts", {{"limit", limit}}).json().size();
  };
  EXPECT_EQ(sizes(0), 200u);
  EXPECT_EQ(sizes(1), 1u);
  EXPECT_EQ(sizes(499), 250u);
  EXPECT_EQ(sizes(100000), 250u);
  const auto newest = app.call("list_receipts", {{"limit", 1}}).json()[0];
  EXPECT_EQ(newest["id"], "receipt-249");
  EXPECT_EQ(newest["metadata"]["winner_uri"], "ipp://printer.lan/ipp/print");
  EXPECT_EQ(newest["summary"].get<std::string>(), std::string(399, 's') + "\u2026");
  EXPECT_EQ(newest["attempts"][0]["route_id"], "ipp://printer.lan/ipp/print");
  EXPECT_EQ(newest["attempts"][0]["detail"].get<std::string>(), std::string(299, 'd') + "\u2026");
  // The log on disk keeps what the job wrote.
  EXPECT_NE(tolv_test::read_file(app.state->jobs_path).find("alice:secret@"), std::string::npos);
  const auto initial = app.call("get_initial_state").json();
  EXPECT_EQ(initial["receipts"].size(), 40u);
  EXPECT_EQ(initial["receipts"][0]["id"], "receipt-249");
}

TEST(Receipts, OpenOnlyVerifiedOutputsOfOwnReceipts) {
  CommandHarness app;
  const auto pdf = app.dir.write("out/scan.pdf", "%PDF-1.7\n");
  const auto jpg = app.dir.write("out/page.jpg", "\xFF\xD8\xFF");
  const auto upper = app.dir.write("out/UPPER.PDF", "%PDF-1.7\n");
  const auto short_pdf = app.dir.write("out/short.pdf", "%PDF");
  const auto text = app.dir.write("out/notes.txt", "hello");
  const auto stranger = app.dir.write("out/stranger.pdf", "%PDF-1.7\n");
  const auto fake = app.dir.write("out/fake.pdf", "not a pdf");
  fs::create_symlink(pdf, app.dir.path() / "out" / "link.pdf");
  auto own = receipt(1);
  own.output_paths = {pdf.string(),       jpg.string(),  upper.string(),
                      short_pdf.string(), text.string(), fake.string()};
  append(app, own);
  const auto open = [&](const fs::path& path, bool reveal = false) {
    return app.call("open_receipt_output", {{"path", path.string()}, {"reveal", reveal}});
  };
  EXPECT_EQ(open(pdf).body, "null");
  EXPECT_EQ(open(pdf, true).body, "null");
  EXPECT_EQ(open(jpg).body, "null");
  EXPECT_EQ(open(upper).body, "null");
  EXPECT_EQ(open(app.dir.path() / "out" / "." / "scan.pdf").body, "null");  // both sides are canonical
  ASSERT_EQ(app.opener->calls.size(), 5u);
  EXPECT_EQ(app.opener->calls[0], std::make_pair(fs::canonical(pdf).string(), false));
  EXPECT_EQ(app.opener->calls[1], std::make_pair(fs::canonical(pdf).string(), true));
  EXPECT_EQ(open(app.dir.path() / "out" / "link.pdf").body, "Refused to open a symbolic link.");
  EXPECT_EQ(open(app.dir.path() / "out").body, "Saved output path is not a regular file.");
  EXPECT_EQ(open(text).body, "Only saved document and image outputs can be opened.");
  EXPECT_EQ(open(short_pdf).body, "Saved output file header does not match a valid document or image.");
  EXPECT_EQ(open(fake).body, "Saved output file header does not match a valid document or image.");
  EXPECT_EQ(open(stranger).body, "Refused to open a file not created by Tolv Ubo QX Halvedorn.");
  EXPECT_TRUE(app.warnings->lines().empty());
  EXPECT_FALSE(
      support_ref_of(open(app.dir.path() / "out" / "gone.pdf").body, "Saved output file could not be found.")
          .empty());
  EXPECT_FALSE(support_ref_of(app.call("open_receipt_output",
                                       {{"path", std::string("/tmp/a\0b.pdf", 12)}, {"reveal", false}})
                                  .body,
                              "Saved output file could not be found.")
                   .empty());
  app.opener->refuse = true;
  EXPECT_FALSE(support_ref_of(open(pdf).body, "Could not open saved file.").empty());
  EXPECT_FALSE(support_ref_of(open(pdf, true).body, "Could not reveal saved file in folder.").empty());
  EXPECT_EQ(app.warnings->lines().size(), 4u);
  // An output later replaced by a link no longer vouches for the file it points to.
  app.opener->refuse = false;
  const auto target = app.dir.write("other/target.pdf", "%PDF-1.7\n");
  const auto alias = app.dir.write("other/alias.pdf", "%PDF-1.7\n");
  auto relinked = receipt(2);
  relinked.output_paths = {alias.string()};
  append(app, relinked);
  fs::remove(alias);
  fs::create_symlink(target, alias);
  EXPECT_EQ(open(target).body, "Refused to open a file not created by Tolv Ubo QX Halvedorn.");
  // A verified file in a folder whose name is not UTF-8 reaches the opener under its own bytes,
  // not under the name its U+FFFD spelling gives (present here too).
  const auto bytes_named = app.dir.write("\xff-out/scan.pdf", "%PDF-1.7\n");
  app.dir.write("\uFFFD-out/scan.pdf", "%PDF-1.7\n");
  fs::create_directory_symlink(app.dir.path() / "\xff-out", app.dir.path() / "linked-out");
  auto linked = receipt(3);
  linked.output_paths = {(app.dir.path() / "linked-out" / "scan.pdf").string()};
  append(app, linked);
  const std::size_t before = app.opener->calls.size();
  EXPECT_EQ(open(app.dir.path() / "linked-out" / "scan.pdf").body, "null");
  ASSERT_EQ(app.opener->calls.size(), before + 1);
  EXPECT_EQ(app.opener->calls.back().first, fs::canonical(bytes_named).native());
}

TEST(Cancel, OwnershipIsProvedFromTheReceiptLog) {
  CommandHarness app;
  const auto cancel = [&](const char* adapter, const std::string& uri, const std::string& id) {
    return app.call("cancel_job", {{"adapter", adapter}, {"routeUri", uri}, {"jobId", id}}).body;
  };
  EXPECT_EQ(cancel("ipp", "ipp://p/ipp/print", "   "), "Missing print job ID.");
  EXPECT_EQ(cancel("lpd", "lpd://p/q", " "), "Missing print job ID.");
  EXPECT_EQ(cancel("lpd", "lpd://p/q", "4"), "Remote cancel is supported for IPP and local OS CUPS jobs.");
  EXPECT_EQ(cancel("escl", "http://p/eSCL", "4"),
            "Remote cancel is supported for IPP and local OS CUPS jobs.");
  for (const std::string bad : {"0", "-3", "abc", "4.5", "2147483648"}) {
    EXPECT_EQ(cancel("ipp", "ipp://p/ipp/print", bad), "IPP job ID must be a positive integer.") << bad;
  }
  EXPECT_EQ(cancel("ipp", "ipp://p/ipp/print", "42"),
            "Refused to cancel an IPP print job not created by Tolv Ubo QX Halvedorn on that printer.");
  EXPECT_EQ(cancel("system_print", "", "office-12"),
            "Refused to cancel a local print job not created by Tolv Ubo QX Halvedorn.");

  auto scan = receipt(1);
  tolv::AttemptRecord ipp_attempt;
  ipp_attempt.adapter = tolv::ExecutionAdapter::Ipp;
  ipp_attempt.job_id = "42";
  scan.attempts = {ipp_attempt};
  scan.metadata["winner_uri"] = "ipp://printer.lan/ipp/print";
  append(app, scan);  // a scan receipt never owns a print job
  auto no_winner = receipt(2, tolv::DeviceKind::Printer);
  no_winner.attempts = {ipp_attempt};
  append(app, no_winner);
  EXPECT_EQ(cancel("ipp", "ipp://printer.lan/ipp/print", "42"),
            "Refused to cancel an IPP print job not created by Tolv Ubo QX Halvedorn on that printer.");

  auto local = receipt(3, tolv::DeviceKind::Printer);
  tolv::AttemptRecord queue_attempt;
  queue_attempt.adapter = tolv::ExecutionAdapter::SystemPrint;
  for (const char* id : {"office-12", "-rf", "a..b", "a b"}) {
    queue_attempt.job_id = id;
    local.attempts.push_back(queue_attempt);
  }
  append(app, local);
  for (const char* bad : {"-rf", "a..b", "a b"})
    EXPECT_EQ(cancel("system_print", "", bad), "Invalid local print job ID.");
  // A fake "cancel" on PATH records how it was run.
  tolv_test::TempDir bin("tolv-cancel-bin");
  const auto record = bin.path() / "record.txt";
  bin.write("cancel", "#!/bin/sh\nprintf '%s|%s|%s|%s' \"$#\" \"$1\" \"$LC_ALL\" \"$LANG\" > " +
                          record.string() + "\n");
  ::chmod((bin.path() / "cancel").c_str(), 0755);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.path().string() + ":" + old_path).c_str(), 1);
  EXPECT_EQ(cancel("system_print", "whatever", " office-12 "), "null");
  EXPECT_EQ(tolv_test::read_file(record), "1|office-12|C|C");
  bin.write("cancel", "#!/bin/sh\nexit 1\n");
  EXPECT_EQ(cancel("system_print", "", "office-12"), "System print queue could not cancel job office-12.");
  ::setenv("PATH", bin.path().c_str(), 1);
  fs::remove(bin.path() / "cancel");
  EXPECT_EQ(cancel("system_print", "", "office-12"), "System cancel command is not available.");
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_TRUE(app.warnings->lines().empty());
}

TEST(TrustPins, AcceptReplacesThePinAndDropsItsMismatchIssues) {
  CommandHarness app;
  const std::string fingerprint =
      "aa:bb:cc:dd:ee:ff:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff:00:11:22:33:44:55:66:77:88:99";
  {
    auto issues = app.runtime.block_on(app.state->issues.write());
    *issues = {
        {"tls", "tofu_mismatch", "TLS certificate changed on 10.0.0.5:443. Re-verify or trust."},
        {"tls", "tofu_mismatch", "TLS certificate changed on 10.0.0.5:4433. Re-verify or trust."},
        {"tls", "tofu_store_error", "Could not verify TLS trust store for 10.0.0.5:443; on 10.0.0.5:443."}};
  }
  const std::string short_print = fingerprint.substr(0, fingerprint.size() - 3);
  const auto refused =
      app.call("accept_tofu_fingerprint", {{"authority", "10.0.0.5:443"}, {"fingerprint", short_print}});
  EXPECT_FALSE(support_ref_of(refused.body, "Invalid TLS fingerprint or trust store error.").empty())
      << refused.body;
  EXPECT_EQ(app.runtime.block_on(app.state->issues.read())->size(), 3u);
  for (const auto& [authority, message] : std::vector<std::pair<std::string, std::string>>{
           {"printer.local:", "Invalid TLS port in authority."},
           {"[::1]", "Invalid TLS authority format (expected [host]:port)."},
           {"printer.local:0", "TLS port must be between 1 and 65535."},
           {"169.254.169.254:443", "Refused to probe reserved or link-local metadata address."}}) {
    EXPECT_EQ(
        app.call("accept_tofu_fingerprint", {{"authority", authority}, {"fingerprint", fingerprint}}).body,
        message);
  }
  const auto accepted =
      app.call("accept_tofu_fingerprint", {{"authority", " 10.0.0.5:+443 "}, {"fingerprint", fingerprint}});
  ASSERT_TRUE(accepted.ok) << accepted.body;
  const auto pin = nlohmann::ordered_json::parse(accepted.body);
  EXPECT_EQ(pin["authority"], "10.0.0.5:443");
  EXPECT_EQ(
      pin["sha256_fingerprint"],
      "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99");
  EXPECT_EQ(pin.begin().key(), "authority");
  const auto issues = *app.runtime.block_on(app.state->issues.read());
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_NE(issues[0].summary.find("4433"), std::string::npos);
  const auto pins = app.call("list_tofu_pins").json();
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(pins[0]["authority"], "10.0.0.5:443");
  // Check refusals come before any connection.
  EXPECT_EQ(app.call("check_tls_tofu", {{"host", "printer.local:631"}, {"port", 631}}).body,
            "Invalid TLS host name (do not include port in host).");
  EXPECT_EQ(app.call("check_tls_tofu", {{"host", ""}, {"port", 0}}).body,
            "TLS port must be between 1 and 65535.");
  EXPECT_EQ(app.call("check_tls_tofu", {{"host", "fe80::1"}, {"port", 443}}).body,
            "Refused to probe reserved or link-local metadata address.");
}

TEST(TrustPins, CorruptStoreGivesEmptyListsNotErrors) {
  CommandHarness app;
  app.dir.write("data/org.tolv.ubo-qx-halvedorn/known_devices.json", "{not json");
  EXPECT_EQ(app.call("list_tofu_pins").body, "[]");
  EXPECT_EQ(app.call("get_initial_state").json()["tofu_pins"].size(), 0u);
}

TEST(Diagnostics, ExportWritesSortedBundleAtomically) {
  CommandHarness app;
  const auto out = app.dir.path() / "export";
  fs::create_directories(out);
  const std::string target = out.string() + "//diag.JSON";
  const auto answer = app.call("export_diagnostics_bundle", {{"outputPath", target + " "}});
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(answer.json(), target + " ");
  const std::string text = tolv_test::read_file(out / "diag.JSON");
  const auto bundle = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : bundle.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"app", "apple_bridge_available", "arch", "brand", "device_count",
                                            "devices", "exported_at", "platform", "receipts", "tagline",
                                            "tofu_pins", "version"}));
  EXPECT_EQ(bundle["device_count"], 0);
  EXPECT_EQ(bundle["version"], "0.1.0");
  EXPECT_TRUE(bundle["exported_at"].get<std::string>().ends_with("+00:00"));
  EXPECT_TRUE(text.starts_with("{\n  \"app\": \"Tolv Ubo QX Halvedorn\",\n"));
  EXPECT_NE(text.find("\"devices\": [],"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
  for (const auto& entry : fs::directory_iterator(out)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".marlowtide-diag-")) << entry.path();
  }
  // 250 receipts: the 100 newest, newest first, with sorted keys at every depth.
  for (int i = 0; i < 250; ++i) append(app, receipt(i));
  ASSERT_TRUE(
      app.call("export_diagnostics_bundle", {{"outputPath", "file://" + (out / "diag.json").string()}}).ok);
  const auto again = nlohmann::ordered_json::parse(tolv_test::read_file(out / "diag.json"));
  ASSERT_EQ(again["receipts"].size(), 100u);
  EXPECT_EQ(again["receipts"][0]["id"], "receipt-249");
  EXPECT_EQ(again["receipts"][0].begin().key(), "attempts");
}

TEST(Diagnostics, ExportRefusesUnsafeDestinations) {
  CommandHarness app;
  const auto out = app.dir.path() / "export";
  fs::create_directories(out / "folder.json");
  fs::create_directory_symlink(out, app.dir.path() / "export-link");
  app.dir.write("export/file", "x");
  fs::create_symlink(out / "file", out / "link.json");
  const auto data = app.state->data_dir;
  const auto run = [&](const std::string& path) {
    return app.call("export_diagnostics_bundle", {{"outputPath", path}}).body;
  };
  EXPECT_EQ(run("  "), "Diagnostics export path is empty.");
  EXPECT_EQ(run("diag.json"), "Diagnostics export must use a clean absolute destination path.");
  EXPECT_EQ(run((out / ".." / "export" / "diag.json").string()),
            "Diagnostics export must use a clean absolute destination path.");
  EXPECT_EQ(run((out / "diag.json.txt").string()), "Diagnostics export must save to a .json file.");
  EXPECT_EQ(run((out / "diag.jso").string()), "Diagnostics export must save to a .json file.");
  EXPECT_EQ(run((data / "diag.json").string()),
            "Refused to export diagnostics inside the internal app trust-store directory.");
  EXPECT_EQ(run((app.dir.path() / "export-link" / "diag.json").string()),
            "Refused to export diagnostics through a symbolic link.");
  EXPECT_EQ(run((out / "file" / "diag.json").string()), "Export destination parent is not a directory.");
  EXPECT_EQ(run((out / "folder.json").string()), "Refused to overwrite a symbolic link or non-regular file.");
  EXPECT_EQ(run((out / "link.json").string()), "Refused to overwrite a symbolic link or non-regular file.");
  EXPECT_FALSE(support_ref_of(run((out / "missing" / "diag.json").string()),
                              "Export destination folder could not be verified.")
                   .empty());
  EXPECT_FALSE(fs::exists(out / "missing"));
  EXPECT_FALSE(support_ref_of(run(out.string() + std::string("/a\0b/diag.json", 14)),
                              "Export destination folder could not be verified.")
                   .empty());
  EXPECT_FALSE(support_ref_of(run(out.string() + std::string("/a\0b.json", 9)),
                              "Could not inspect diagnostics export destination.")
                   .empty());
  EXPECT_EQ(tolv_test::read_file(out / "file"), "x");
}

// Another local process keeps exchanging the export folder with a link to the data folder for
// a fixed number of exports: the trust store is never replaced and nothing lands beside it.
TEST(Diagnostics, AFolderSwappedForALinkNeverRedirectsAnExport) {
  constexpr int kExports = 200;
  CommandHarness app;
  const auto data = app.state->data_dir;
  const fs::path pins = data / "known_devices.json";
  std::ofstream(pins) << "{\"pins\":[]}";
  fs::permissions(pins, fs::perms::owner_read | fs::perms::owner_write);
  const auto out = app.dir.path() / "export";
  fs::create_directories(app.dir.path() / "first");
  ASSERT_TRUE(
      app.call("export_diagnostics_bundle", {{"outputPath", (app.dir.path() / "first" / "d.json").string()}})
          .ok);
  const auto before = tolv_test::entry_names(data);  // with the store's lock file
  const std::string target = (out / "known_devices.json").string();
  int exported = 0;
  {
    tolv_test::FolderSwapper swapper(out, data);
    for (int i = 0; i < kExports; ++i) {
      if (app.call("export_diagnostics_bundle", {{"outputPath", target}}).ok) ++exported;
    }
    EXPECT_GT(swapper.stop(), 0);
  }
  EXPECT_EQ(tolv_test::entry_names(data), before);
  EXPECT_EQ(tolv_test::read_file(pins), "{\"pins\":[]}");
  EXPECT_EQ(fs::status(pins).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const auto written = tolv_test::entry_names(out);
  EXPECT_EQ(written.size(), exported > 0 ? 1U : 0U);
  for (const auto& name : written) EXPECT_EQ(name, "known_devices.json");
}

}  // namespace
}  // namespace desktop_test
