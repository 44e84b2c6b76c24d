// The front end in the real program against lab peers: the first discovery lists the lab's
// printer and scanner, a PDF dropped on the window prints over IPP and its receipt shows, a
// page is scanned, the printer's certificate is rotated and trusted again on the diagnostics
// screen, the theme cycles and the narrow layout takes over. Every view is photographed light
// and dark, wide and narrow (into TOLV_UI_SHOTS when it names a folder), and none of them may
// scroll sideways. A second lab with two printers of one name checks what the user reads:
// each entry's host where names collide and a notice when the selected one vanishes, a visible
// Advanced Mode box, texts that a later action made false, the copies rule and the option grids.
// A third lab rescans with a printer that only the subnet sweep finds and a local SANE scanner
// chosen, with routes pinned and credentials typed: the run's records on the way move none of it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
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

// True once no discovery run is going: the header's Scan Network button is enabled again.
constexpr const char* kIdle =
    "const b = [...document.querySelectorAll('header button')].find((x) => x.textContent.includes('Scan "
    "Network'));"
    "return !!b && !b.disabled;";

// Starts the program's window at its default size.
bool start_wide(WindowSession& w, std::string& error) {
  if (!w.start(error)) return false;
  if (w.set_window_size(1160, 780)) return true;
  error = w.last_error();
  return false;
}

// The main area never scrolls sideways; a view that does has text or boxes that do not fit.
// The machine's own sources stay private: an empty CUPS server on `port` and the SANE test
// scanner. The server is null, with `error` set, when it did not start.
std::unique_ptr<tolv_test::CupsServer> private_sources(const std::filesystem::path& dir, int port,
                                                       std::string& error) {
  auto cups = tolv_test::CupsServer::start(port, error);
  if (!cups) return cups;
  cups->use_for_clients();
  const auto sane = tolv_test::write_sane_test_config(dir / "sane");
  ::setenv("SANE_CONFIG_DIR", sane.c_str(), 1);
  return cups;
}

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
  const auto cups = private_sources(dir.path(), 18632, error);
  ASSERT_TRUE(cups) << error;

  WindowSession window;
  ASSERT_TRUE(start_wide(window, error)) << error;

  // First discovery: the lab printer is offered on the Quick view.
  ASSERT_TRUE(
      window.wait_until("const o = [...document.querySelectorAll('#quick-printer option')];"
                        "return o.some((x) => x.value !== '');",
                        120s))
      << page_text(window) << "\n"
      << window.app_log();
  EXPECT_TRUE(shows(window, "printer(s)"));
  // Drops are ignored while the discovery run is still going.
  ASSERT_TRUE(window.wait_until(kIdle, 120s)) << page_text(window);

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

// The selected option's text of a list.
std::string selected_text(WindowSession& w, const std::string& id) {
  const auto v = w.execute(
      "const s = document.getElementById(arguments[0]);"
      "return s && s.selectedIndex >= 0 ? s.options[s.selectedIndex].textContent : '';",
      nlohmann::json::array({id}));
  return v.is_string() ? v.get<std::string>() : std::string();
}

// The rail's Advanced Mode box against the rail's two gradient ends: its frame's contrast
// (WCAG relative luminance) and whether checking it changes what is drawn.
const char* kCheckboxContrast = R"JS(
  const box = [...document.querySelectorAll('aside input[type=checkbox]')].find((x) =>
    x.parentElement.textContent.includes('Advanced Mode'));
  const lum = (c) => { const [r, g, b] = c.match(/[\d.]+/g).slice(0, 3).map(Number).map((v) => {
    v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
  const ratio = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
  const st = getComputedStyle(box);
  const before = [st.borderTopColor, st.backgroundColor, st.boxShadow].join('|');
  box.click(); const after = [getComputedStyle(box).borderTopColor, getComputedStyle(box).backgroundColor].join('|');
  box.click();
  return {width: parseFloat(st.borderTopWidth), contrast: Math.min(ratio(st.borderTopColor, 'rgb(12,21,36)'),
          ratio(st.borderTopColor, 'rgb(7,13,24)')), changes: before.split('|').slice(0, 2).join('|') !== after,
          checked: box.checked};
)JS";

TEST(UiFlowsLab, SameNamedPrintersVisibleCheckboxAndNoStaleTexts) {
  TOLV_ENTER_LAB();
  tolv_test::LabNetwork net;
  auto& one = net.add_host("mfp1", "10.231.0.11");
  auto& two = net.add_host("mfp2", "10.231.0.12");
  tolv_test::TempDir dir("tolv-ui-twins");
  std::string error;
  std::vector<std::unique_ptr<tolv_test::IppEvePrinter>> printers;
  std::vector<tolv_test::AvahiDaemon> announcers;
  for (auto* host : {&one, &two}) {
    tolv_test::IppEvePrinterOptions options;
    options.name = "Lab MFP 7000";
    options.port = 631;
    options.host = host;
    printers.push_back(tolv_test::IppEvePrinter::start(dir.path() / host->name(), options, error));
    ASSERT_TRUE(printers.back()) << error;
    announcers.push_back(tolv_test::start_avahi(
        *host, {{"Lab MFP 7000", "_ipp._tcp", 631, {"txtvers=1", "rp=ipp/print", "ty=Lab MFP 7000"}, {}}}));
    ASSERT_TRUE(announcers.back().error.empty()) << announcers.back().error;
  }
  const auto cups = private_sources(dir.path(), 18633, error);
  ASSERT_TRUE(cups) << error;

  WindowSession window;
  ASSERT_TRUE(start_wide(window, error)) << error;

  // Both printers are listed, each with its host beside the shared name.
  // (Both report one name of their own over IPP, whatever the announcement calls them.)
  const std::string twins =
      "const o = [...document.querySelectorAll('#quick-printer option')].map((x) => x.textContent);"
      "const a = o.find((x) => x.endsWith(' (10.231.0.11)')), b = o.find((x) => x.endsWith(' "
      "(10.231.0.12)'));"
      "return !!a && !!b && a.slice(0, -14) === b.slice(0, -14) ? a.slice(0, -14) : false;";
  EXPECT_TRUE(window.wait_until("return (() => {" + twins + "})() !== false;", 120s))
      << window
             .execute(
                 "return [...document.querySelectorAll('#quick-printer option')].map((x) => "
                 "x.textContent);")
             .dump()
      << "\n"
      << page_text(window);
  ASSERT_TRUE(window.wait_until(kIdle, 120s)) << page_text(window);
  const auto twin_name = window.execute(twins);
  const std::string name = twin_name.is_string() ? twin_name.get<std::string>() : std::string();

  // The unchecked Advanced Mode box stands out from the rail in both themes, and checking it shows.
  for (const char* theme : {"light", "dark"}) {
    if (std::string(theme) == "dark") {
      ASSERT_TRUE(click(window, "Theme"));
    }
    const auto box = window.execute(kCheckboxContrast);
    ASSERT_TRUE(box.is_object()) << window.last_error();
    EXPECT_GE(box.value("contrast", 0.0), 3.0) << theme << " " << box.dump();
    EXPECT_GE(box.value("width", 0.0), 1.0) << theme << " " << box.dump();
    EXPECT_TRUE(box.value("changes", false)) << theme << " " << box.dump();
    EXPECT_FALSE(box.value("checked", true)) << theme << " " << box.dump();
  }
  ASSERT_TRUE(click(window, "Theme"));
  ASSERT_TRUE(click(window, "Theme"));

  // Monospaced texts draw no ligatures.
  ASSERT_TRUE(click(window, "Diagnostics", "nav"));
  const auto mono = window.execute(
      "const m = [...document.querySelectorAll('.font-mono')];"
      "return [m.length, m.filter((e) => getComputedStyle(e).fontVariantLigatures !== 'none').length];");
  ASSERT_TRUE(mono.is_array()) << window.last_error();
  EXPECT_GT(mono[0].get<int>(), 0);
  EXPECT_EQ(mono[1].get<int>(), 0) << mono.dump();

  // A failed probe ends "Checking …" in the header.
  ASSERT_TRUE(window.send_keys("input[aria-label='Probe IP address or URI']", "10.66.0.999"))
      << window.last_error();
  ASSERT_TRUE(click(window, "Probe Target"));
  ASSERT_TRUE(window.wait_until("return !!document.querySelector('[role=alert]');", 60s))
      << page_text(window);
  ASSERT_TRUE(window.wait_until(kIdle, 60s)) << page_text(window);
  const auto phase = window.execute("return document.querySelector('header [aria-live]').textContent;");
  EXPECT_EQ(phase.get<std::string>().rfind("Checking ", 0), std::string::npos) << phase.dump();
  ASSERT_TRUE(click(window, "Dismiss"));

  // Copies: emptied, "abc" typed (the number field refuses the letters) and Tab: the minimum, 1.
  ASSERT_TRUE(click(window, "Print", "nav"));
  ASSERT_TRUE(window.send_keys("#copies", "\uE009a\uE000\uE017abc")) << window.last_error();
  ASSERT_TRUE(window.press_key("\uE004")) << window.last_error();
  EXPECT_TRUE(window.wait_until("return document.getElementById('copies').value === '1';", 5s))
      << window.execute("return document.getElementById('copies').value;").dump();

  // Dode Voruri: a notice that counts the pages goes when a deletion makes it false.
  ASSERT_TRUE(click(window, "Scan", "nav"));
  ASSERT_TRUE(window.execute(
                  "const c = [...document.querySelectorAll('input[type=checkbox]')].find((x) =>"
                  " x.parentElement.textContent.includes('Advanced Mode')); c.click(); return c.checked;") ==
              true);
  ASSERT_TRUE(window.wait_until(
      "return !!document.querySelector('#scan-device option[value]:not([value=\"\"])');", 10s))
      << page_text(window);
  window.execute(
      "const s = document.getElementById('scan-device');"
      "const o = [...s.options].find((x) => x.value.includes('test') || "
      "x.textContent.includes('frontend-tester'));"
      "if (o) { s.value = o.value; s.dispatchEvent(new Event('change', {bubbles: true})); }");
  ASSERT_TRUE(click(window, "Scan to Studio"));
  ASSERT_TRUE(shows(window, "into Dode Voruri for review", 180s)) << page_text(window);
  ASSERT_TRUE(click(window, "Append Page to Studio"));
  ASSERT_TRUE(shows(window, "Dode Voruri now has 2 page(s)", 180s)) << page_text(window);
  ASSERT_TRUE(click(window, "Delete page 2"));
  EXPECT_TRUE(
      window.wait_until("return !document.body.innerText.includes('now has 2 page(s)') && "
                        "document.body.innerText.includes('1 Page Ready');",
                        30s))
      << page_text(window);

  // Narrow: the four-option grids keep two columns.
  ASSERT_TRUE(window.set_window_size(360, 720)) << window.last_error();
  for (const auto& [view, first, second] :
       {std::tuple{"Scan", "scan-source", "scan-dpi"}, std::tuple{"Print", "copies", "sides"}}) {
    ASSERT_TRUE(click(window, view, "nav[aria-label=\"Mobile navigation\"]")) << view;
    const auto boxes = window.execute(
        "const [a, b] = [arguments[0], arguments[1]].map((id) => "
        "document.getElementById(id).getBoundingClientRect());"
        "return [a.top === b.top, a.left < b.left];",
        nlohmann::json::array({first, second}));
    EXPECT_EQ(boxes, nlohmann::json::array({true, true})) << view;
    expect_fits(window, std::string("narrow ") + view);
  }
  ASSERT_TRUE(window.set_window_size(1160, 780)) << window.last_error();
  window.execute(
      "const c = [...document.querySelectorAll('input[type=checkbox]')].find((x) =>"
      " x.parentElement.textContent.includes('Advanced Mode')); if (c.checked) c.click();");

  // The selected printer vanishes: the next run selects the other one and says so.
  ASSERT_TRUE(click(window, "Quick", "nav"));
  window.execute(
      "const s = document.getElementById('quick-printer');"
      "const o = [...s.options].find((x) => x.textContent.endsWith(' (10.231.0.12)'));"
      "const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;"
      "set.call(s, o.value); s.dispatchEvent(new Event('change', {bubbles: true}));");
  ASSERT_EQ(selected_text(window, "quick-printer"), name + " (10.231.0.12)");
  printers[1]->stop();
  if (announcers[1].process != nullptr) announcers[1].process->stop();
  ASSERT_TRUE(window.wait_until(kIdle, 60s));
  ASSERT_TRUE(click(window, "Scan Network"));
  EXPECT_TRUE(
      shows(window, "The selected printer \"" + name + " (10.231.0.12)\" is no longer available;", 180s))
      << page_text(window);
  EXPECT_EQ(selected_text(window, "quick-printer"), name);
  // The notice names the replacement as its list does, and is drawn as a warning.
  const auto notice = window.execute(
      "const n = document.querySelector('[role=status]'); return n ? [n.textContent, n.className] : null;");
  ASSERT_TRUE(notice.is_array()) << page_text(window);
  EXPECT_NE(notice[0].get<std::string>().find("\"" + selected_text(window, "quick-printer") + "\" is selected instead."),
            std::string::npos)
      << notice.dump();
  EXPECT_NE(notice[1].get<std::string>().find("tolv-badge-warning"), std::string::npos) << notice.dump();
}

// Picks `value` in the list with element id `id` as the user's choice does (a click on an option
// through the driver fires no change event); false when the list or the value is missing.
bool pick(WindowSession& w, const std::string& id, const std::string& value) {
  return w.execute(
             "const s = document.getElementById(arguments[0]);"
             "if (!s || ![...s.options].some((o) => o.value === arguments[1])) return false;"
             "const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;"
             "set.call(s, arguments[1]); s.dispatchEvent(new Event('change', {bubbles: true}));"
             "return s.value === arguments[1];",
             nlohmann::json::array({id, value})) == true;
}

std::string value_of(WindowSession& w, const std::string& id) {
  const auto v = w.execute("const e = document.getElementById(arguments[0]); return e ? e.value : null;",
                           nlohmann::json::array({id}));
  return v.is_string() ? v.get<std::string>() : std::string("<none>");
}

TEST(UiFlowsLab, RescanKeepsASweptPrinterAndALocalScannerChosen) {
  TOLV_ENTER_LAB();
  tolv_test::LabNetwork net;
  auto& announced = net.add_host("mfp", "10.231.0.11");
  auto& quiet = net.add_host("swept", "10.231.0.12");
  tolv_test::TempDir dir("tolv-ui-rescan");
  std::string error;
  std::vector<std::unique_ptr<tolv_test::IppEvePrinter>> printers;
  for (auto [host, name] : {std::pair{&announced, "Example Printer"}, std::pair{&quiet, "Swept Printer"}}) {
    tolv_test::IppEvePrinterOptions options;
    options.name = name;
    options.port = 631;
    options.host = host;
    printers.push_back(tolv_test::IppEvePrinter::start(dir.path() / host->name(), options, error));
    ASSERT_TRUE(printers.back()) << error;
  }
  // Only the first is announced; the second is found by the subnet sweep alone.
  const auto mdns = tolv_test::start_avahi(
      announced, {{"Example Printer", "_ipp._tcp", 631, {"txtvers=1", "rp=ipp/print", "ty=Example Printer"}, {}}});
  ASSERT_TRUE(mdns.error.empty()) << mdns.error;
  const auto cups = private_sources(dir.path(), 18634, error);
  ASSERT_TRUE(cups) << error;

  WindowSession window;
  ASSERT_TRUE(start_wide(window, error)) << error;
  ASSERT_TRUE(window.wait_until(
      "return [...document.querySelectorAll('#quick-printer option')].filter((x) => x.value !== '').length === 2;",
      120s))
      << page_text(window);
  ASSERT_TRUE(window.wait_until(kIdle, 120s)) << page_text(window);
  // The swept printer's id, from the catalogue as the back end holds it.
  const auto state = window.invoke("get_initial_state", nlohmann::json::object());
  std::string swept_id;
  for (const auto& d : state["value"].value("devices", nlohmann::json::array())) {
    if (d.value("host", nlohmann::json()) == "10.231.0.12" && d.value("has_printer", false)) {
      swept_id = d.value("id", "");
    }
  }
  ASSERT_FALSE(swept_id.empty()) << state.dump();

  // Advanced mode: the saved local scanners are offered and the IPP credentials can be typed.
  ASSERT_TRUE(window.execute(
                  "const c = [...document.querySelectorAll('input[type=checkbox]')].find((x) =>"
                  " x.parentElement.textContent.includes('Advanced Mode')); c.click(); return c.checked;") ==
              true);
  ASSERT_TRUE(click(window, "Print", "nav"));
  ASSERT_TRUE(pick(window, "print-device", swept_id)) << page_text(window);
  const auto print_route = window.execute(
      "const o = [...document.querySelectorAll('#print-route option')].find((x) => x.value !== 'auto');"
      "return o ? o.value : null;");
  ASSERT_TRUE(print_route.is_string()) << page_text(window);
  ASSERT_TRUE(pick(window, "print-route", print_route.get<std::string>()));
  ASSERT_TRUE(window.send_keys("input[aria-label='IPP Username']", "alice")) << window.last_error();

  // The SANE test backend's two devices share one name; each list entry names its device.
  ASSERT_TRUE(click(window, "Scan", "nav"));
  const auto sane = window.execute(
      "return [...document.querySelectorAll('#scan-device option')].filter((x) =>"
      " x.textContent.startsWith('Noname frontend-tester virtual device')).map((x) => [x.value, x.textContent]);");
  ASSERT_TRUE(sane.is_array() && sane.size() >= 2) << sane.dump() << "\n" << page_text(window);
  const auto labels = window.execute(
      "return [...document.querySelectorAll('#scan-device option')].map((x) => x.textContent);");
  EXPECT_NE(sane[0][1], sane[1][1]) << labels.dump();
  EXPECT_EQ(sane[0][1].get<std::string>().find("(Local OS)"), std::string::npos) << labels.dump();
  // The second of them, so that a choice that moved on by itself would land on another device.
  const std::string scanner_id = sane[1][0].get<std::string>();
  ASSERT_TRUE(pick(window, "scan-device", scanner_id));
  const auto scan_route = window.execute(
      "const o = [...document.querySelectorAll('#scan-route option')].find((x) => x.value !== 'auto');"
      "return o ? o.value : null;");
  ASSERT_TRUE(scan_route.is_string()) << page_text(window);
  ASSERT_TRUE(pick(window, "scan-route", scan_route.get<std::string>()));

  // Rescan from the Quick view, which shows both choices; every value they take on the way is kept.
  ASSERT_TRUE(click(window, "Quick", "nav"));
  window.execute(
      "window.__seen = new Set(); window.__watch = setInterval(() => window.__seen.add("
      "document.getElementById('quick-printer').value + ' | ' + document.getElementById('quick-scanner').value), 20);");
  ASSERT_TRUE(click(window, "Scan Network"));
  ASSERT_TRUE(window.wait_until("return !(() => {" + std::string(kIdle) + "})();", 10s));
  ASSERT_TRUE(window.wait_until(kIdle, 180s)) << page_text(window);
  const auto seen = window.execute("clearInterval(window.__watch); return [...window.__seen];");
  EXPECT_EQ(seen, nlohmann::json::array({swept_id + " | " + scanner_id})) << page_text(window);
  EXPECT_FALSE(shows(window, "is no longer available", 1s)) << page_text(window);

  ASSERT_TRUE(click(window, "Print", "nav"));
  EXPECT_EQ(value_of(window, "print-device"), swept_id);
  EXPECT_EQ(value_of(window, "print-route"), print_route.get<std::string>());
  EXPECT_EQ(window.execute("return document.querySelector(\"input[aria-label='IPP Username']\").value;"), "alice");
  ASSERT_TRUE(click(window, "Scan", "nav"));
  EXPECT_EQ(value_of(window, "scan-device"), scanner_id);
  EXPECT_EQ(value_of(window, "scan-route"), scan_route.get<std::string>());
}

}  // namespace
