// What the command files share: the TLS endpoints that discovery and the trust commands
// check, the page-list values the start screen shows, and the job frame (device,
// remembered route, winner, scan folder) of the print and scan jobs and the Dode Voruri capture.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commands.hpp"
#include "lib/path_refusals.hpp"
#include "lib/services.hpp"

namespace tolv::desktop {

struct TlsTarget {
  std::string authority;
  std::string host;
  std::uint16_t port = 0;
};

// A host as TLS targets name it: brackets and blanks gone, no trailing dots, lower case.
std::string tls_host(std::string_view text);
// Appends the target unless its authority is listed already or the list is full.
void add_tls_target(std::vector<TlsTarget>& targets, TlsTarget target);
// The endpoints of the online, ready encrypted routes.
std::vector<TlsTarget> tls_targets(const std::vector<DeviceRoute>& routes);
// Appends the endpoints of the stored pins whose hosts took TCP in the run (answering_hosts:
// host texts in any spelling), whatever the catalogue holds: a printer whose certificate
// changed fails its IPPS check and has its plain route withheld, so it is online nowhere, and
// its routes leave the catalogue once stale. At most 24 are added; listed authorities are not.
void add_answering_pin_targets(std::vector<TlsTarget>& targets, const std::vector<TofuPin>& pins,
                               const std::vector<std::string>& answering_hosts);
// The pins of the targets checked in parallel; the issues of the changed and unreadable ones.
Awaitable<std::vector<DiscoveryIssue>> check_tls_targets(std::vector<TlsTarget> targets, TofuStore store);

nlohmann::ordered_json page_views_value(const std::vector<StudioPageView>& views);

std::string receipt_json(const JobReceipt& receipt);

// A job's request: the catalogue's copy of its device and the route that won its last job;
// nothing when the device left the catalogue.
template <class Ticket>
Awaitable<std::optional<JobRequest<Ticket>>> job_request(StatePtr state, std::string device_id,
                                                         std::optional<std::string> route_id, Ticket ticket) {
  std::optional<JobRequest<Ticket>> request;
  {
    const auto devices = co_await state->devices.read();
    const auto found = std::find_if(devices->begin(), devices->end(),
                                    [&](const DeviceSummary& d) { return d.id == device_id; });
    if (found == devices->end()) co_return request;
    request.emplace(
        JobRequest<Ticket>{*found, std::move(route_id), std::nullopt, std::move(ticket), state->jobs_path});
  }
  const auto memory = co_await state->route_memory.read();
  if (auto entry = memory->find(device_id); entry != memory->end()) request->remembered_uri = entry->second;
  co_return request;
}

// The winning route is remembered for the device's next job: the URI as the job's receipt or
// the capture gives it, without user information.
Awaitable<void> remember_winner(StatePtr state, std::string device_id, std::optional<std::string> winner_uri);
// A scan's folder: the default one when the ticket names none, checked; the ticket then names
// the checked folder.
CommandResult<std::filesystem::path> check_scan_folder(const AppState& state, ScanTicket& ticket);

}  // namespace tolv::desktop
