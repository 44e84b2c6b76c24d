// The front end in the real program against lab peers: the first discovery lists the lab's
// printer and scanner, a PDF dropped on the window prints over IPP and its receipt shows, a
// page is scanned, the printer's certificate is rotated and trusted again on the diagnostics
// screen, the theme cycles and the narrow layout takes over. Every view is photographed light
// and dark, wide and narrow (into TOLV_UI_SHOTS when it names a folder), and none of them may
// scroll sideways.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <thread>

#include "tolv_test/host_peers.hpp"
#include "tolv_test/lab.hpp"
#include "tolv_test/lab_network.hpp"
#include "tolv_test/print_peers.hpp"
#include "webdriver.hpp"

namespace {

using namespace std::chrono_literals;
using tolv_test::WindowSession;

// Clicks the first visible, enabled button whose text or label starts with `text`, waiting for
// one to appear: buttons are disabled while the page is still loading what they act on.
bool click(WindowSession& w, const std::string& text, const std::string& scope = "body") {
  return w.wait_until(
      "const [scope, t] = [" + nlohmann::json(scope).dump() + ", " + nlohmann::json(text).dump() +
          "];"
          "const b = [...document.querySelectorAll(scope + ' button')].find((x) => "
          "x.offsetParent !== null"
          "  && !x.disabled && (x.textContent.trim().startsWith(t) || (x.getAttribute('aria-label') "
          "|| '').startsWith(t)));"
          "if (b) b.click(); return !!b;",
      30s);
}

bool shows(WindowSession& w, const std::string& text, std::chrono::milliseconds limit = 30s) {
  return w.wait_until("return document.body.innerText.includes(" + nlohmann::json(text).dump() + ");", limit);
}

std::string page_text(WindowSession& w) { return w.execute("return document.body.innerText;").dump(); }

// The main area never scrolls sideways; a view that does has text or boxes that do not fit.
void expect_fits(WindowSession& w, const std::string& what) {
  const auto dims = w.execute(
      "const m = document.querySelector('main');"
      "return [m.scrollWidth, m.clientWidth, document.documentElement.scrollWidth, window.innerWidth];");
  ASSERT_TRUE(dims.is_array()) << w.last_error();
  EXPECT_LE(dims[0].get<int>(), dims[1].get<int>()) << what << " " << dims.dump();
  EXPECT_LE(dims[2].get<int>(), dims[3].get<int>()) << what << " " << dims.dump();
}

void photograph_views(WindowSession& w, const std::string& label, const char* shots_dir) {
  for (const std::string view : {"Quick", "Print", "Scan", "Diagnostics"}) {
    ASSERT_TRUE(click(w, view, "nav")) << label << " " << view;
    std::this_thread::sleep_for(300ms);
    expect_fits(w, label + " " + view);
    if (shots_dir != nullptr && *shots_dir != '\0') {
      const std::string png = w.screenshot();
      EXPECT_GT(png.size(), 1000u) << w.last_error();
      std::string name = view;
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::ofstream(std::string(shots_dir) + "/" + label + "-" + name + ".png", std::ios::binary) << png;
      // The rest of a long view, a window height at a time.
      for (int part = 2; part <= 6; ++part) {
        const auto moved = w.execute(
            "const m = document.querySelector('main'); const before = m.scrollTop;"
            "m.scrollTop = before + m.clientHeight - 80; return m.scrollTop > before;");
        if (moved != true) break;
        std::ofstream(std::string(shots_dir) + "/" + label + "-" + name + "-" + std::to_string(part) + ".png",
                      std::ios::binary)
            << w.screenshot();
      }
      w.execute("document.querySelector('main').scrollTop = 0;");
    }
  }
}

TEST(UiFlowsLab, DiscoverPrintScanPinsThemeAndNarrow) {
  TOLV_ENTER_LAB();
  tolv_test::LabNetwork net;
  auto& mfp = net.add_host("mfp", "10.231.0.11");
  tolv_test::TempDir dir("tolv-ui-lab");
  std::string error;
  tolv_test::IppEvePrinterOptions options;
  options.name = "Lab MFP 7000";
  options.port = 631;
  options.host = &mfp;
  auto printer = tolv_test::IppEvePrinter::start(dir.path() / "mfp", options, error);
  ASSERT_TRUE(printer) << error;
  const auto mdns = tolv_test::start_avahi(
      mfp, {{"Lab MFP 7000", "_ipp._tcp", 631, {"txtvers=1", "rp=ipp/print", "ty=Lab MFP 7000"}, {}},
            {"Lab MFP 7000", "_ipps._tcp", 631, {"txtvers=1", "rp=ipp/print", "ty=Lab MFP 7000"}, {}}});
  ASSERT_TRUE(mdns.error.empty()) << mdns.error;
  // The machine's own sources stay private: an empty CUPS server and the SANE test scanner.
  auto cups = tolv_test::CupsServer::start(18632, error);
  ASSERT_TRUE(cups) << error;
  cups->use_for_clients();
  const auto sane = tolv_test::write_sane_test_config(dir.path() / "sane");
  ::setenv("SANE_CONFIG_DIR", sane.c_str(), 1);

  WindowSession window;
  ASSERT_TRUE(window.start(error)) << error;
  ASSERT_TRUE(window.set_window_size(1160, 780)) << window.last_error();

  // First discovery: the lab printer is offered on the Quick view.
  ASSERT_TRUE(
      window.wait_until("const o = [...document.querySelectorAll('#quick-printer option')];"
                        "return o.some((x) => x.value !== '');",
                        120s))
      << page_text(window) << "\n"
      << window.app_log();
  EXPECT_TRUE(shows(window, "printer(s)"));
  // Drops are ignored while the discovery run is still going.
  const std::string idle =
      "const b = [...document.querySelectorAll('header button')].find((x) => x.textContent.includes('Scan "
      "Network'));"
      "return !!b && !b.disabled;";
  ASSERT_TRUE(window.wait_until(idle, 120s)) << page_text(window);

  // A PDF dropped on the window is inspected and printed on automatic routes.
  const auto pdf = window.data_home() / "home" / "Lab page.pdf";
  const auto gs = tolv_test::run_command(
      {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf.string(), "-c",
       "/Helvetica findfont 24 scalefont setfont 72 700 moveto (Lab page) show showpage"});
  ASSERT_TRUE(std::filesystem::exists(pdf)) << gs.output;
  window.execute("window.__TOLV_EVENT__('tolv://drag-drop', {type: 'drop', paths: [arguments[0]]});",
                 nlohmann::json::array({pdf.string()}));
  ASSERT_TRUE(
      window.wait_until("const b = [...document.querySelectorAll('button')].find((x) => "
                        "x.textContent.includes('Print Now (Auto)'));"
                        "return !!b && !b.disabled;",
                        60s))
      << page_text(window);
  ASSERT_TRUE(click(window, "Print Now (Auto)"));
  ASSERT_TRUE(shows(window, "Latest Result", 120s)) << page_text(window);
  EXPECT_TRUE(shows(window, "Sent to printer", 5s)) << page_text(window);
  EXPECT_TRUE(shows(window, "Ref: QV-UI-", 1s) || !shows(window, "Needs review", 1s)) << page_text(window);

  // A page scanned from the SANE test scanner (a saved local device, offered in advanced
  // mode) is saved and its receipt offers the file.
  ASSERT_TRUE(click(window, "Scan", "nav"));
  ASSERT_TRUE(window.execute(
                  "const c = [...document.querySelectorAll('input[type=checkbox]')].find((x) =>"
                  " x.parentElement.textContent.includes('Advanced Mode')); c.click(); return c.checked;") ==
              true);
  if (window.wait_until("return !!document.querySelector('#scan-device option[value]:not([value=\"\"])');",
                        10s)) {
    ASSERT_TRUE(click(window, "Quick Scan & Save"));
    EXPECT_TRUE(shows(window, "Latest Result", 180s)) << page_text(window);
    EXPECT_TRUE(shows(window, "Open ", 5s)) << page_text(window);
  } else {
    ADD_FAILURE() << "no scanner listed: " << page_text(window);
  }

  ASSERT_TRUE(window.execute(
                  "const c = [...document.querySelectorAll('input[type=checkbox]')].find((x) =>"
                  " x.parentElement.textContent.includes('Advanced Mode')); c.click(); return c.checked;") ==
              false);

  // Wide and narrow, light and dark: every view photographed, none scrolls sideways.
  const char* shots = std::getenv("TOLV_UI_SHOTS");
  photograph_views(window, "wide-light", shots);
  ASSERT_TRUE(click(window, "Theme"));
  EXPECT_EQ(
      window.execute(
          "return [document.documentElement.dataset.theme, document.documentElement.dataset.resolvedTheme];"),
      nlohmann::json::array({"dark", "dark"}));
  photograph_views(window, "wide-dark", shots);
  ASSERT_TRUE(click(window, "Theme"));
  EXPECT_EQ(window.execute("return [document.documentElement.hasAttribute('data-theme'), "
                           "document.documentElement.dataset.resolvedTheme];"),
            nlohmann::json::array({false, "light"}));
  ASSERT_TRUE(click(window, "Theme"));
  EXPECT_EQ(window.execute("return document.documentElement.dataset.theme;"), "light");

  ASSERT_TRUE(window.set_window_size(360, 720)) << window.last_error();
  ASSERT_TRUE(window.wait_until(
      "const nav = document.querySelector('nav[aria-label=\"Mobile navigation\"]');"
      "const rail = document.querySelector('nav[aria-label=\"Primary navigation\"]');"
      "return !!nav && nav.getClientRects().length > 0 && (!rail || rail.getClientRects().length === 0);",
      10s))
      << window.execute("return window.innerWidth;").dump();
  photograph_views(window, "narrow-light", shots);
  ASSERT_TRUE(click(window, "Switch theme"));
  photograph_views(window, "narrow-dark", shots);
  ASSERT_TRUE(click(window, "Switch theme"));
  ASSERT_TRUE(click(window, "Switch theme"));
  ASSERT_TRUE(window.set_window_size(1160, 780));

  // The printer's certificate changes: re-verifying shows it, trusting it again is confirmed.
  ASSERT_TRUE(click(window, "Diagnostics", "nav"));
  ASSERT_TRUE(shows(window, "Trusted TLS Device Fingerprints (TOFU)", 30s)) << page_text(window);
  ASSERT_TRUE(printer->restart_with_new_certificate(error)) << error;
  ASSERT_TRUE(click(window, "Re-verify TLS"));
  ASSERT_TRUE(shows(window, "TLS certificate CHANGED on ", 60s)) << page_text(window);
  EXPECT_TRUE(shows(window, "Certificate rotation detected on ", 1s));
  ASSERT_TRUE(click(window, "Trust Rotated Certificate"));
  ASSERT_TRUE(shows(window, "Accepted rotated TLS certificate for ", 60s)) << page_text(window);
  ASSERT_TRUE(click(window, "Re-verify TLS"));
  EXPECT_TRUE(shows(window, "TLS certificate verified cleanly for ", 60s)) << page_text(window);
}

}  // namespace
