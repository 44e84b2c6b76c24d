// The receipt commands: the list of the newest receipts, opening or revealing a saved output
// this app wrote, and the diagnostics bundle of receipts, pins and the catalogue.
#include <nlohmann/json.hpp>

#include "lib/blocking.hpp"
#include "lib/commands_shared.hpp"
#include "lib/diagnostics_export.hpp"
#include "lib/logging.hpp"
#include "lib/output_sanitation.hpp"
#include "lib/receipt_checks.hpp"
#include "print_core/json/compact_writer.hpp"
#include "print_core/json/receipts_json.hpp"
#include "print_core/store/receipt_log.hpp"

namespace tolv::desktop {

using OJson = nlohmann::ordered_json;

// Only the path that open_receipt_output_body gives back after looking at the receipt log's path
// reaches the opener; the caller's own text is moved into that check and not used again.
JsonAnswer open_receipt_output(AppHandle app, StatePtr state, std::string path, bool reveal) {
  auto checked = co_await run_blocking_or_ref("Could not verify saved file.", open_receipt_output_body,
                                              std::move(path), state->jobs_path);
  if (!checked) co_return fail(std::move(checked).error());
  // Tested before the opener is dereferenced, since a process may run without one. The message
  // follows reveal in both failures, so the user reads about the action that was asked for.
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
  co_return std::string("null");
}

JsonAnswer list_receipts(StatePtr state, std::uint64_t limit) {
  // Failure comes in two layers: the outer result fails when the blocking run does, the inner one
  // when load_receipts itself reports an error. Both must be tested before the double dereference
  // below.
  auto loaded = co_await run_blocking_or_ref("Could not load job receipts.", load_receipts, state->jobs_path,
                                             clamp_receipt_limit(limit));
  if (!loaded) co_return fail(std::move(loaded).error());
  if (!*loaded) co_return fail(log_error_with_ref("Could not load job receipts.", loaded->error()));
  co_return receipts_json(sanitize_receipts(std::move(**loaded)));
}

JsonAnswer export_diagnostics_bundle(StatePtr state, std::string output_path) {
  std::vector<DeviceSummary> devices;
  {
    const auto guard = co_await state->devices.read();
    // The redacted copy is taken under the read lock, which ends with this block, so the export's
    // file work does not hold up writers of the catalogue.
    devices = redact_device_summaries(*guard);
  }
  const auto written =
      co_await run_blocking_or_ref("Diagnostics export failed.", export_diagnostics_bundle_body, output_path,
                                   state->data_dir, state->jobs_path, state->tofu_store, std::move(devices));
  if (!written) co_return fail(written.error());
  co_return json::to_compact_string(OJson(output_path));
}

}  // namespace tolv::desktop
