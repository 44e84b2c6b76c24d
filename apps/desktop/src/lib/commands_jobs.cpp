// The job commands: printing a file and scanning to a folder on a catalogue device, the
// print file's inspection for the chosen route, and cancelling a job this app sent.
#include "lib/blocking.hpp"
#include "lib/commands_shared.hpp"
#include "lib/logging.hpp"
#include "lib/output_sanitation.hpp"
#include "lib/receipt_checks.hpp"
#include "print_core/document/inspection.hpp"
#include "print_core/ipp_client/job_watch.hpp"
#include "print_core/json/receipts_json.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_desktop/apple_bridge/apple_bridge.hpp"
#include "print_desktop/cups/print_queue.hpp"
#include "print_desktop/orchestrator/route_selection.hpp"

namespace tolv::desktop {
namespace {

Result<DocumentInspection> inspect_for_route(const std::string& path, const std::optional<PrintCaps>& caps,
                                             bool rasterize) {
  return inspect_document(path, caps, rasterize);
}

}  // namespace

std::string receipt_json(const JobReceipt& receipt) {
  std::string out;
  job_receipt_to_writer(receipt, out);
  return out;
}

// The winning route is remembered for the device's next job. The job and the capture give it
// without user information already.
Awaitable<void> remember_winner(StatePtr state, std::string device_id,
                                std::optional<std::string> winner_uri) {
  if (!winner_uri) co_return;
  const auto memory = co_await state->route_memory.write();
  (*memory)[device_id] = std::move(*winner_uri);
}

// A scan's folder: the default one when the ticket names none (as the text the start screen
// shows, so that the folder checked is the one the front end names), checked; the ticket then
// names the checked folder, its bytes as they are.
CommandResult<std::filesystem::path> check_scan_folder(const AppState& state, ScanTicket& ticket) {
  if (trim_white_space(ticket.output_dir).empty())
    ticket.output_dir = lossy_utf8_string(state.default_scan_dir);
  auto folder = command_path(validate_save_folder(ticket.output_dir, state.data_dir));
  if (folder) ticket.output_dir = folder->native();
  return folder;
}

JsonAnswer run_print_job(AppHandle app, StatePtr state, std::string device_id,
                         std::optional<std::string> route_id, PrintTicket ticket) {
  auto pass = state->job_gate.try_enter();
  if (!pass) co_return fail(std::string(kBusyJob));
  auto file = command_path(validate_print_file(ticket.file_path, state->data_dir));
  if (!file) co_return fail(std::move(file).error());
  // The job opens exactly the file checked: its path's bytes, UTF-8 or not.
  ticket.file_path = file->native();
  auto request = co_await job_request(state, device_id, std::move(route_id), std::move(ticket));
  if (!request) co_return fail(std::string("Selected printer is no longer in the catalog. Refresh devices."));
  JobReceipt receipt = co_await state->services->print_job(app, std::move(*request));
  co_await remember_winner(state, device_id, winner_of(receipt));
  co_return receipt_json(sanitize_receipt(std::move(receipt)));
}

JsonAnswer run_scan_job(AppHandle app, StatePtr state, std::string device_id,
                        std::optional<std::string> route_id, ScanTicket ticket) {
  auto pass = state->job_gate.try_enter();
  if (!pass) co_return fail(std::string(kBusyJob));
  auto folder = check_scan_folder(*state, ticket);
  if (!folder) co_return fail(std::move(folder).error());
  auto request = co_await job_request(state, device_id, std::move(route_id), std::move(ticket));
  if (!request) co_return fail(std::string("Selected scanner is no longer in the catalog. Refresh devices."));
  JobReceipt receipt = co_await state->services->scan_job(app, std::move(*request));
  co_await remember_winner(state, device_id, winner_of(receipt));
  co_return receipt_json(sanitize_receipt(std::move(receipt)));
}

JsonAnswer inspect_print_file(StatePtr state, std::string file_path, std::optional<std::string> device_id,
                              std::optional<std::string> route_id) {
  auto checked = command_path(validate_print_file(file_path, state->data_dir));
  if (!checked) co_return fail(std::move(checked).error());
  std::optional<PrintCaps> caps;
  if (device_id) {
    const auto devices = co_await state->devices.read();
    const auto device = std::find_if(devices->begin(), devices->end(),
                                     [&](const DeviceSummary& d) { return d.id == *device_id; });
    if (device != devices->end()) caps = inspection_print_caps(device->routes, route_id);
  }
  const bool rasterize = apple_bridge_is_available();
  auto inspection = co_await run_blocking_or_ref("Could not inspect selected document.", inspect_for_route,
                                                 checked->native(), std::move(caps), rasterize);
  if (!inspection) co_return fail(std::move(inspection).error());
  if (!*inspection) co_return fail(std::string(inspection->error().message));
  co_return document_inspection_to_json(**inspection);
}

JsonAnswer cancel_job(StatePtr state, ExecutionAdapter adapter, std::string route_uri, std::string job_id) {
  auto target = co_await run_blocking_or_ref("Could not verify print job ownership.", cancel_job_body,
                                             adapter, route_uri, job_id, state->jobs_path);
  if (!target) co_return fail(std::move(target).error());
  if (adapter == ExecutionAdapter::Ipp) {
    const auto done = co_await cancel_ipp_job_command(std::move(target->uri), target->ipp_job_id);
    if (!done) co_return fail(done.error().message);
  } else if (adapter == ExecutionAdapter::SystemPrint) {
    const auto done = co_await run_blocking(cancel_os_queue_job, std::move(job_id));
    if (!done) co_return fail(done.error());
  } else {
    co_return fail(std::string("Remote cancel is supported for IPP and local OS CUPS jobs."));
  }
  co_return std::string("null");
}

}  // namespace tolv::desktop
