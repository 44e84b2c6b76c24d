// Commands over the receipt log, the trust store, files and the Dode Voruri page list.
#include <nlohmann/json.hpp>

#include "lib/blocking.hpp"
#include "lib/commands.hpp"
#include "lib/file_commands.hpp"
#include "lib/logging.hpp"
#include "lib/output_sanitation.hpp"
#include "lib/path_checks.hpp"
#include "print_core/document/inspection.hpp"
#include "print_core/ipp_client/job_watch.hpp"
#include "print_core/json/compact_writer.hpp"
#include "print_core/json/devices_json.hpp"
#include "print_core/json/receipts_json.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/store/receipt_log.hpp"
#include "print_core/tofu/authority.hpp"
#include "print_core/tofu/fingerprint_fetch.hpp"
#include "print_desktop/apple_bridge/apple_bridge.hpp"
#include "print_desktop/cups/print_queue.hpp"
#include "print_desktop/studio/studio_pages.hpp"

namespace tolv::desktop {

using OJson = nlohmann::ordered_json;

namespace {

// One shape for a pin wherever it is answered: the start state, the pin list and the accept
// command. ordered_json keeps the keys in the order written here.
OJson pin_value(const TofuPin& pin) {
  OJson value = OJson::object();
  value["authority"] = pin.authority;
  value["sha256_fingerprint"] = pin.sha256_fingerprint;
  value["first_seen_at"] = pin.first_seen_at;
  value["last_seen_at"] = pin.last_seen_at;
  value["trusted"] = pin.trusted;
  return value;
}

// Starts as an array, so no pages give an empty array and not null.
OJson page_views_value(const std::vector<StudioPageView>& views) {
  OJson list = OJson::array();
  for (const auto& view : views) list.push_back(OJson(view));
  return list;
}

// Takes the state by reference although it is a coroutine, which holds only because its callers
// await it at once and keep their own pointer meanwhile. They also hold the studio gate, so the
// list read here is the one they have just changed, as far as other gated commands go.
Awaitable<std::string> current_page_views_json(const StatePtr& state) {
  std::vector<StudioPageView> views;
  {
    // The guard ends with this block, so the JSON is built without the lock.
    const auto pages = co_await state->studio_pages.read();
    views = studio_page_views(*pages, 0);
  }
  co_return studio_page_views_json(views);
}

// The newest receipts the start screen shows.
constexpr std::size_t kStartReceiptLimit = 40;

// The start screen's receipts: none when the log cannot be read.
std::vector<JobReceipt> load_start_receipts(const std::filesystem::path& path) {
  // Takes failure as an empty log, so the start screen opens even when the file cannot be read.
  auto loaded = load_receipts(path, kStartReceiptLimit);
  if (!loaded) return {};
  return sanitize_receipts(std::move(*loaded));
}

// Gives the blocking call one plain function with fixed parameter types and passes the arguments
// straight on.
Result<DocumentInspection> inspect_for_route(const std::string& path, const std::optional<PrintCaps>& caps,
                                             bool rasterize) {
  return inspect_document(path, caps, rasterize);
}

}  // namespace

std::string studio_page_views_json(const std::vector<StudioPageView>& views) {
  return json::to_compact_string(page_views_value(views));
}

std::string tofu_pins_json(const std::vector<TofuPin>& pins) {
  OJson list = OJson::array();
  for (const auto& pin : pins) list.push_back(pin_value(pin));
  return json::to_compact_string(list);
}

JsonAnswer get_initial_state(StatePtr state) {
  // Each store is read in its own short block: what is needed is copied out, and the guard is gone
  // before the file reads below.
  std::vector<DeviceSummary> devices;
  {
    const auto guard = co_await state->devices.read();
    devices = redact_device_summaries(*guard);
  }
  std::vector<JobReceipt> receipts;
  // load_start_receipts already turns a failed load into an empty list; this catch covers what is
  // thrown on the way.
  try {
    receipts = co_await run_blocking(load_start_receipts, state->jobs_path);
  } catch (...) {
    receipts.clear();
  }
  std::vector<TofuPin> pins;
  try {
    pins = co_await run_blocking(&TofuStore::list_pins, state->tofu_store);
  } catch (...) {
    pins.clear();
  }
  std::vector<StudioPageView> pages;
  {
    const auto guard = co_await state->studio_pages.read();
    pages = studio_page_views(*guard, 0);
  }
  OJson value = OJson::object();
  value["platform"] = kPlatformName;
  value["version"] = kAppVersion;
  // A path need not be valid UTF-8 but JSON text must be, so bytes that do not fit are replaced.
  value["default_scan_dir"] = lossy_utf8_string(state->default_scan_dir);
  value["apple_bridge_available"] = apple_bridge_is_available();
  value["devices"] = devices;
  value["receipts"] = receipts;
  // The pins go through pin_value one by one, so they look the same here as in list_tofu_pins.
  OJson pin_list = OJson::array();
  for (const auto& pin : pins) pin_list.push_back(pin_value(pin));
  value["tofu_pins"] = std::move(pin_list);
  value["studio_pages"] = page_views_value(pages);
  co_return json::to_compact_string(value);
}

JsonAnswer inspect_print_file(StatePtr state, std::string file_path, std::optional<std::string> device_id,
                              std::optional<std::string> route_id) {
  // The path is checked before anything else, so a refused file is never opened for inspection.
  auto checked = validate_print_file(file_path, state->data_dir);
  if (!checked) co_return fail(std::move(checked).error());
  // Stays empty for no device, an unknown device or a route without current capabilities; the file
  // is then inspected without them, and no failure is reported.
  std::optional<PrintCaps> caps;
  if (device_id) {
    // The guard covers only the search. The capabilities are copied out, so the slow inspection
    // runs without the lock.
    const auto devices = co_await state->devices.read();
    const auto device = std::find_if(devices->begin(), devices->end(),
                                     [&](const DeviceSummary& d) { return d.id == *device_id; });
    if (device != devices->end()) {
      // No route, an empty one and "auto" all mean the same.
      const bool automatic = !route_id || route_id->empty() || *route_id == "auto";
      // Capabilities count only while marked current; older ones are passed over as if absent.
      const auto current = [](const DeviceRoute& r) { return r.print_caps && r.print_caps->current; };
      if (automatic) {
        // Two passes in order of preference: first a printer route that is ready to run, then any
        // printer route with current capabilities. With A current but not ready and B current and
        // ready, B wins even if A comes first; without B, A is used.
        for (const auto& route : device->routes) {
          if (route.kind == DeviceKind::Printer && route.execution_ready && current(route)) {
            caps = route.print_caps;
            break;
          }
        }
        if (!caps) {
          for (const auto& route : device->routes) {
            if (route.kind == DeviceKind::Printer && current(route)) {
              caps = route.print_caps;
              break;
            }
          }
        }
      } else {
        // A named route is taken at its word: the search stops at it even when its capabilities
        // are not current, and no other route stands in.
        for (const auto& route : device->routes) {
          if (route.kind == DeviceKind::Printer && route.id == *route_id) {
            if (current(route)) caps = route.print_caps;
            break;
          }
        }
      }
    }
  }
  const bool rasterize = apple_bridge_is_available();
  auto inspection = co_await run_blocking_or_ref("Could not inspect selected document.", inspect_for_route,
                                                 checked->native(), std::move(caps), rasterize);
  // Two layers to check: the outer result fails when the blocking call itself did, the inner one
  // when the document could not be inspected. The inner value may be read only after both.
  if (!inspection) co_return fail(std::move(inspection).error());
  if (!*inspection) co_return fail(std::string(inspection->error().message));
  co_return document_inspection_to_json(**inspection);
}

JsonAnswer open_receipt_output(AppHandle app, StatePtr state, std::string path, bool reveal) {
  // The check comes before the opener and returns the path to use, so what is opened below is the
  // checked path and not the text the page sent.
  auto checked = co_await run_blocking_or_ref("Could not verify saved file.", open_receipt_output_body,
                                              std::move(path), state->jobs_path);
  if (!checked) co_return fail(std::move(checked).error());
  // A process may have no opener; this is tested after the check, so a refused path gets its own
  // failure text first.
  if (!app.opener) {
    co_return fail(
        log_error_with_ref(reveal ? "Could not reveal saved file in folder." : "Could not open saved file.",
                           "no opener in this process"));
  }
  auto opened = reveal ? app.opener->reveal_path(*checked) : app.opener->open_path(*checked);
  if (!opened) {
    co_return fail(log_error_with_ref(
        reveal ? "Could not reveal saved file in folder." : "Could not open saved file.", opened.error()));
  }
  // The JSON text null: success with no value to show.
  co_return std::string("null");
}

JsonAnswer cancel_job(StatePtr state, ExecutionAdapter adapter, std::string route_uri, std::string job_id) {
  // Ownership is settled before any cancel is sent. job_id is copied here because both cancel
  // calls still need it.
  auto uri = co_await run_blocking_or_ref("Could not verify print job ownership.", cancel_job_body, adapter,
                                          route_uri, job_id, state->jobs_path);
  if (!uri) co_return fail(std::move(uri).error());
  // The IPP cancel goes to the URI the ownership check returned, not to the one from the page. The
  // system queue needs the job id alone.
  if (adapter == ExecutionAdapter::Ipp) {
    const auto done = co_await cancel_ipp_job_command(std::move(*uri), std::move(job_id));
    if (!done) co_return fail(done.error().message);
  } else if (adapter == ExecutionAdapter::SystemPrint) {
    const auto done = co_await run_blocking(cancel_os_queue_job, std::move(job_id));
    if (!done) co_return fail(done.error());
  } else {
    // Reached only after the ownership check, so a job that fails that check answers with that
    // failure whatever its adapter.
    co_return fail(std::string("Remote cancel is supported for IPP and local OS CUPS jobs."));
  }
  co_return std::string("null");
}

JsonAnswer list_receipts(StatePtr state, std::uint64_t limit) {
  auto loaded = co_await run_blocking_or_ref("Could not load job receipts.", load_receipts, state->jobs_path,
                                             clamp_receipt_limit(limit));
  // This text comes ready made from the blocking call. The load's own error, one layer deeper, is
  // logged on the next line and answered with a reference.
  if (!loaded) co_return fail(std::move(loaded).error());
  if (!*loaded) co_return fail(log_error_with_ref("Could not load job receipts.", loaded->error()));
  // Sanitised on the way out, as for the start screen; the log on disk stays as it is.
  co_return receipts_json(sanitize_receipts(std::move(**loaded)));
}

JsonAnswer list_tofu_pins(StatePtr state) {
  auto pins = co_await run_blocking_or_ref("Could not read TLS trust pins.", &TofuStore::list_pins,
                                           state->tofu_store);
  if (!pins) co_return fail(std::move(pins).error());
  co_return tofu_pins_json(*pins);
}

JsonAnswer check_tls_tofu(StatePtr state, std::string host, std::uint16_t port) {
  // The check connects to a device, so it shares the gate with discovery and the manual probe.
  auto pass = state->job_gate.try_enter();
  if (!pass) co_return fail(std::string(kBusyDevice));
  auto normalized = parse_tls_host_port(host, port);
  if (!normalized) co_return fail(std::move(normalized).error());
  // Built from the normalised host, so different spellings that normalise alike share one pin.
  const std::string authority = format_authority(*normalized, port);
  // Waits three seconds at most. A failure ends the command here, before the trust store is
  // touched.
  auto fingerprint = co_await fetch_peer_fingerprint(*normalized, port, std::chrono::seconds(3));
  if (!fingerprint) co_return fail("Could not read TLS certificate from " + authority + ".");
  auto check =
      co_await run_blocking_or_ref("Could not verify TLS certificate pin.", &TofuStore::record_first_use_pin,
                                   state->tofu_store, authority, std::move(*fingerprint), std::nullopt);
  if (!check) co_return fail(std::move(check).error());
  // The store's own error, as opposed to a failed blocking call; it is logged and gets its
  // reference here.
  if (!*check) co_return fail(log_error_with_ref_io("Could not verify TLS certificate pin.", check->error()));
  co_return serialize_tofu_pin_check(**check);
}

JsonAnswer accept_tofu_fingerprint(StatePtr state, std::string authority, std::string fingerprint) {
  // Parsed first, so the store is given the normalised authority and a malformed one never reaches
  // it.
  auto parsed = parse_tls_authority(authority);
  if (!parsed) co_return fail(std::move(parsed).error());
  auto pin = co_await run_blocking_or_ref("Could not update TLS trust pin.", &TofuStore::set_trusted_pin,
                                          state->tofu_store, *parsed, fingerprint);
  if (!pin) co_return fail(std::move(pin).error());
  if (!*pin)
    co_return fail(log_error_with_ref_io("Invalid TLS fingerprint or trust store error.", pin->error()));
  {
    // Only after the store has taken the pin. The authority is passed as the pin holds it and as
    // it was parsed, so notices under either spelling go.
    const auto issues = co_await state->issues.write();
    drop_tofu_mismatch_issues(*issues, (*pin)->authority, *parsed);
  }
  co_return json::to_compact_string(pin_value(**pin));
}

JsonAnswer export_diagnostics_bundle(StatePtr state, std::string output_path) {
  // Copied and redacted under the guard, then moved into the worker, which needs no lock on the
  // state.
  std::vector<DeviceSummary> devices;
  {
    const auto guard = co_await state->devices.read();
    devices = redact_device_summaries(*guard);
  }
  const auto written =
      co_await run_blocking_or_ref("Diagnostics export failed.", export_diagnostics_bundle_body, output_path,
                                   state->data_dir, state->jobs_path, state->tofu_store, std::move(devices));
  if (!written) co_return fail(written.error());
  // output_path was copied into the call above because it is the answer. Going through JSON adds
  // the quotes and escapes, so a quote in the path still gives valid text.
  co_return json::to_compact_string(OJson(output_path));
}

JsonAnswer studio_move_page(StatePtr state, std::string page_id, std::int32_t delta) {
  // The studio gate is held to the end of the command, the reading of the new list included, and a
  // second studio command is refused while it is.
  auto pass = state->studio_gate.try_enter();
  if (!pass) co_return fail(std::string(kBusyStudio));
  {
    // This block has to end before the page list is read back: that read would otherwise wait for
    // the write guard held here.
    const auto pages = co_await state->studio_pages.write();
    // The tolv:: prefix matters: without it the name would find this command itself and not the
    // function that edits the list. The same goes for the calls below.
    tolv::studio_move_page(*pages, page_id, delta);
  }
  co_return co_await current_page_views_json(state);
}

JsonAnswer studio_delete_page(StatePtr state, std::string page_id) {
  auto pass = state->studio_gate.try_enter();
  if (!pass) co_return fail(std::string(kBusyStudio));
  {
    const auto pages = co_await state->studio_pages.write();
    // The outcome is not looked at; the page gets the list as it stands afterwards.
    tolv::studio_delete_page(*pages, page_id);
  }
  co_return co_await current_page_views_json(state);
}

JsonAnswer studio_delete_blank_pages(StatePtr state) {
  auto pass = state->studio_gate.try_enter();
  if (!pass) co_return fail(std::string(kBusyStudio));
  {
    const auto pages = co_await state->studio_pages.write();
    tolv::studio_delete_blank_pages(*pages);
  }
  co_return co_await current_page_views_json(state);
}

JsonAnswer studio_clear(StatePtr state) {
  auto pass = state->studio_gate.try_enter();
  if (!pass) co_return fail(std::string(kBusyStudio));
  {
    const auto pages = co_await state->studio_pages.write();
    // Empties the list in place under the write guard. The list is known to be empty then, so the
    // answer is null and not a page list.
    pages->clear();
  }
  co_return std::string("null");
}

JsonAnswer studio_rotate_page(StatePtr state, std::string page_id, std::uint16_t degrees) {
  auto pass = state->studio_gate.try_enter();
  if (!pass) co_return fail(std::string(kBusyStudio));
  // The rotation has three steps: take the image under the read guard, turn it with no lock held,
  // store it under the write guard. The shared pointer keeps the bytes alive in between, and the
  // studio gate keeps other gated commands off the list.
  std::shared_ptr<const std::string> image;
  {
    const auto pages = co_await state->studio_pages.read();
    image = tolv::studio_page_image(*pages, page_id);
  }
  // No image for this id means nothing to turn; the current list is the answer.
  if (image) {
    auto rotated =
        co_await run_blocking_or_ref("Could not rotate page.", tolv::rotate_studio_image, image, degrees);
    if (!rotated) co_return fail(std::move(rotated).error());
    const auto pages = co_await state->studio_pages.write();
    // The page is named by its id again, since no reference into the list was kept while unlocked.
    // Only TooLarge is a failure; any other outcome answers the list. The guard ends with this
    // block, ahead of the read below.
    if (tolv::apply_studio_rotation(*pages, page_id, std::move(*rotated)) ==
        tolv::StudioRotationApplied::TooLarge) {
      co_return fail(std::string(tolv::kStudioRotateLimitMessage));
    }
  }
  co_return co_await current_page_views_json(state);
}

}  // namespace tolv::desktop
