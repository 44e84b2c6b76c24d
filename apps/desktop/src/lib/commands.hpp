// The command bodies. Each answers the JSON text of its result or the failure text the
// front end shows; argument decoding has happened before (dispatcher).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/command_result.hpp"
#include "print_core/model/enums.hpp"
#include "print_core/model/print_ticket.hpp"
#include "print_core/model/scan_ticket.hpp"
#include "print_core/tofu/device_target.hpp"

namespace tolv::desktop {

using StatePtr = std::shared_ptr<AppState>;
using JsonAnswer = Awaitable<CommandResult<std::string>>;

// Reads devices, receipts, pins and pages one after another, not as one snapshot. Receipts or pins
// that cannot be read come back as empty lists, not as a failure.
JsonAnswer get_initial_state(StatePtr state);
JsonAnswer inspect_print_file(StatePtr state, std::string file_path, std::optional<std::string> device_id,
                              std::optional<std::string> route_id);
// Shares the job gate with the manual probe and the TLS check: while one of them holds it, the
// others answer the busy text at once and do not wait.
JsonAnswer start_discovery(AppHandle app, StatePtr state, bool include_sweep,
                           std::vector<std::string> seed_hosts);
JsonAnswer probe_manual_target_cmd(AppHandle app, StatePtr state, std::string target);
JsonAnswer run_print_job(AppHandle app, StatePtr state, std::string device_id,
                         std::optional<std::string> route_id, PrintTicket ticket);
JsonAnswer run_scan_job(AppHandle app, StatePtr state, std::string device_id,
                        std::optional<std::string> route_id, ScanTicket ticket);
JsonAnswer studio_capture_pages(AppHandle app, StatePtr state, std::string device_id,
                                std::optional<std::string> route_id, ScanTicket ticket, bool append);
// Without an image for the id, the answer is the current page list, not a failure.
JsonAnswer studio_rotate_page(StatePtr state, std::string page_id, std::uint16_t degrees);
JsonAnswer studio_move_page(StatePtr state, std::string page_id, std::int32_t delta);
JsonAnswer studio_delete_page(StatePtr state, std::string page_id);
JsonAnswer studio_delete_blank_pages(StatePtr state);
// Answers the text null, where move, delete and rotate answer the page list.
JsonAnswer studio_clear(StatePtr state);
JsonAnswer studio_save_batch(StatePtr state, std::string device_id, ScanTicket ticket);
JsonAnswer open_receipt_output(AppHandle app, StatePtr state, std::string path, bool reveal);
// Only the Ipp and SystemPrint adapters can cancel; the rest get a failure text.
JsonAnswer cancel_job(StatePtr state, ExecutionAdapter adapter, std::string route_uri, std::string job_id);
JsonAnswer list_receipts(StatePtr state, std::uint64_t limit);
JsonAnswer list_tofu_pins(StatePtr state);
// Goes through record_first_use_pin, so it works on the trust store as well as on the network.
JsonAnswer check_tls_tofu(StatePtr state, std::string host, std::uint16_t port);
// Success also removes the matching mismatch notices from the issues held in the state.
JsonAnswer accept_tofu_fingerprint(StatePtr state, std::string authority, std::string fingerprint);
JsonAnswer export_diagnostics_bundle(StatePtr state, std::string output_path);

// Shared by discovery and the manual probe.
Awaitable<std::vector<DiscoveryIssue>> check_route_pins(std::vector<DeviceRoute> routes, TofuStore store);

// Builds a compact JSON array in the order of the views; an empty list gives an empty array.
std::string studio_page_views_json(const std::vector<StudioPageView>& views);

}  // namespace tolv::desktop
