/*
 * Lists the CUPS print queues, submits files to them and cancels jobs by running lpstat, lp and
 * cancel. Each command is built by cups_command with a time limit and output limits, and what
 * lpstat and lp print is made valid UTF-8 before it is parsed. Queue names and job IDs are checked
 * before they become arguments. No state is kept between calls; the job ID that submit_lp_job
 * returns is what cancel_os_queue_job takes.
 */
#include "print_desktop/cups/print_queue.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/uri/device_uri_key.hpp"
#include "print_core/uri/uri_userinfo.hpp"
#include "print_core/uri/url.hpp"
#include "print_core/util/time.hpp"
#include "print_desktop/proc_group/command.hpp"
#include "print_desktop/text/control_chars.hpp"
#include "print_desktop/text/output_lines.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;

constexpr auto kLpstatTimeout = 5s;
constexpr auto kLpTimeout = 60s;
constexpr auto kCancelTimeout = 10s;
constexpr std::size_t kLpstatStdoutLimit = 262144;
constexpr std::size_t kLpStdoutLimit = 262144;
constexpr std::size_t kCancelStdoutLimit = 32768;
constexpr std::size_t kStderrLimit = 16384;
constexpr std::uint32_t kMostCopies = 999;
constexpr std::string_view kDevicePrefix = "device for ";

// The C locale keeps the tools' messages in English, which the parsers need: they look for "device
// for " and "request id is " literally.
CommandSpec cups_command(std::string program, std::vector<std::string> args, std::chrono::seconds timeout,
                         std::size_t stdout_limit) {
  CommandSpec command;
  command.program = std::move(program);
  command.args = std::move(args);
  command.env = {{"LC_ALL", "C"}, {"LANG", "C"}};
  command.timeout = timeout;
  command.stdout_limit = stdout_limit;
  command.stderr_limit = kStderrLimit;
  return command;
}

// Gives a host only for the listed network schemes; a USB or DNS-SD queue has none. A URI that
// carries credentials also yields nothing.
std::optional<std::string> device_host(std::string_view device_uri) {
  auto url = Url::parse(device_uri);
  if (!url) {
    return std::nullopt;
  }
  static constexpr std::string_view kHostSchemes[] = {"ipp", "ipps", "lpd", "http", "https", "socket"};
  if (std::find(std::begin(kHostSchemes), std::end(kHostSchemes), url->scheme()) == std::end(kHostSchemes) ||
      url->has_credentials()) {
    return std::nullopt;
  }
  auto host = url->host_text();
  if (!host || host->empty()) {
    return std::nullopt;
  }
  return host;
}

// The route's uri and id come from the queue name, not the device. For `Office_Laser_` the display
// name is "Office Laser", while backend_token keeps the exact name.
DeviceRoute queue_route(std::string_view queue, std::string_view device_uri, const std::string& checked_at) {
  DeviceRoute route;
  route.uri = "system://print/" + std::string(queue);
  route.id = normalize_device_uri(route.uri);
  route.kind = DeviceKind::Printer;
  route.adapter = ExecutionAdapter::SystemPrint;
  route.families = {RouteFamily::System};
  const std::string lowered = ascii_lowercase(device_uri);
  if (lowered.rfind("smb://", 0) == 0) {
    route.families.push_back(RouteFamily::Smb);
  } else if (lowered.rfind("wsd://", 0) == 0) {
    route.families.push_back(RouteFamily::Wsd);
  }
  route.backend_token = std::string(queue);
  std::string shown(queue);
  std::replace(shown.begin(), shown.end(), '_', ' ');
  // Names such as "Deskjet_series_" would otherwise show a trailing blank.
  route.display_name = std::string(trim_white_space(shown));
  if (auto service = normalize_dnssd_uri(device_uri)) {
    route.device_uuid = service->uuid;
  }
  route.host = device_host(device_uri);
  route.source_label = "Saved OS Print Queue";
  route.source_uri = redact_uri_userinfo(device_uri);
  route.proof_type = "OS queue enumeration (lpstat)";
  // lpstat reports the saved setup without contacting the printer, so the route is ready to use
  // but not marked as reached.
  route.reachability = Reachability::SavedNotReached;
  route.execution_ready = true;
  route.priority = kOsQueueRoutePriority;
  route.stale_generations = 0;
  route.checked_at = checked_at;
  route.notes = {"Saved printer route on this computer."};
  return route;
}

// Shared by the media option and the job ID check in cancel_os_queue_job, so a character added
// here is let through in both.
bool is_media_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// Builds "-o", value pairs for lp. A setting with an unexpected value is left out rather than
// refused, and the job then runs without that option.
std::vector<std::string> ticket_options(const PrintTicket& ticket) {
  std::vector<std::string> options;
  const auto add = [&](std::string value) {
    options.push_back("-o");
    options.push_back(std::move(value));
  };
  if (ticket.sides == "one-sided" || ticket.sides == "two-sided-long-edge" ||
      ticket.sides == "two-sided-short-edge") {
    add("sides=" + ticket.sides);
  }
  // lp can take several options in one -o argument, separated by blanks; without blanks or `=` the
  // media name cannot bring in another.
  if (!ticket.media.empty() && std::all_of(ticket.media.begin(), ticket.media.end(), is_media_char)) {
    add("media=" + ticket.media);
  }
  if (ticket.color_mode == "monochrome" || ticket.color_mode == "color") {
    add("print-color-mode=" + ticket.color_mode);
  }
  if (ticket.orientation >= 4 && ticket.orientation <= 6) {
    add("orientation-requested=" + std::to_string(ticket.orientation));
  }
  return options;
}

}  // namespace

// Skips lines that do not fit instead of failing. In "device for Office_Laser: " followed by a
// URI, the colon is at offset 12 of `rest`, so the URI starts at 14.
std::vector<DeviceRoute> parse_lpstat_devices(std::string_view text) {
  const std::string checked_at = now_rfc3339();
  std::vector<DeviceRoute> routes;
  for (const std::string_view line : text::trimmed_output_lines(text)) {
    if (line.size() < kDevicePrefix.size() || line.substr(0, kDevicePrefix.size()) != kDevicePrefix) {
      continue;
    }
    const std::string_view rest = line.substr(kDevicePrefix.size());
    // A queue name may hold ":" but never a blank, so the name ends at the first ": ".
    const std::size_t colon = rest.find(": ");
    if (colon == std::string_view::npos) {
      continue;
    }
    const std::string_view queue = trim_white_space(rest.substr(0, colon));
    const std::string_view device_uri = trim_white_space(rest.substr(colon + 2));
    if (queue.empty() || device_uri.empty()) {
      continue;
    }
    routes.push_back(queue_route(queue, device_uri, checked_at));
  }
  return routes;
}

RouteInventory list_cups_queues() {
  const auto run = run_command(cups_command("lpstat", {"-v"}, kLpstatTimeout, kLpstatStdoutLimit));
  if (!run) {
    // No lpstat means no CUPS here, which is an empty inventory and not a problem to report. Other
    // failures and timeouts add an entry saying why the list is empty.
    if (run.error().kind == IoErrorKind::NotFound) {
      return {};
    }
    return {{}, {{"cups", "command_error", "Local CUPS printer queue inventory could not be read."}}};
  }
  if (run->timed_out) {
    return {{}, {{"cups", "timeout", "Local print queue lookup timed out."}}};
  }
  return {parse_lpstat_devices(to_valid_utf8(run->stdout_bytes)), {}};
}

Result<std::optional<std::string>> submit_lp_job(std::string_view queue, std::string_view file,
                                                 const PrintTicket& ticket) {
  struct stat info {};
  if (::stat(std::string(file).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return fail(error_record_with_detail(ErrorKind::UnreadableFile, "Selected file does not exist.",
                                         "missing " + std::string(file)));
  }
  const std::string_view cleaned = trim_white_space(queue);
  if (cleaned.empty() || cleaned.front() == '-' || text_has_whitespace(cleaned) ||
      text::contains_control(cleaned)) {
    return fail(error_record_new(ErrorKind::RefusedInput, "Invalid or missing system printer queue name.",
                                 "empty or unsafe cups queue token"));
  }
  // A count of 0 becomes 1, and 5000 becomes 999.
  const std::uint32_t copies = std::clamp<std::uint32_t>(ticket.copies, 1, kMostCopies);
  std::vector<std::string> args = {"-d", std::string(cleaned), "-n", std::to_string(copies)};
  for (auto& option : ticket_options(ticket)) {
    args.push_back(std::move(option));
  }
  // Ends the options, so a file name that starts with `-` is still read as a file.
  args.push_back("--");
  args.emplace_back(file);

  const auto run = run_command(cups_command("lp", std::move(args), kLpTimeout, kLpStdoutLimit));
  if (!run) {
    return fail(error_record_with_detail(ErrorKind::HelperMissing,
                                         "System print command (lp) is not available.", run.error().text));
  }
  // Both streams are searched. The line break between them keeps an ID at the end of stdout from
  // running into the first word of stderr.
  auto job_id =
      parse_lp_request_id(to_valid_utf8(run->stdout_bytes) + "\n" + to_valid_utf8(run->stderr_bytes));
  // Success rests on the exit code alone: a job without a readable ID returns an empty optional,
  // not an error.
  if (!run->timed_out && run->exit_code == 0) {
    return job_id;
  }
  // lp had already started, so the job may be queued despite the failure, and a blind retry could
  // print it twice.
  return fail(error_record_with_detail_stop(
      ErrorKind::SpoolerUnconfirmed,
      "System print spooler did not confirm submission; check print queue before retrying.",
      "lp exit=" + format_exit_code(run->exit_code) + " timed_out=" + (run->timed_out ? "true" : "false")));
}

// The lowercase copy serves only to find the marker; its offsets must match `text`, from which the
// ID is cut with its case intact. "request id is Office_Laser-42 (1 file(s))" gives
// "Office_Laser-42".
std::optional<std::string> parse_lp_request_id(std::string_view text) {
  static constexpr std::string_view kMarker = "request id is ";
  const std::size_t at = ascii_lowercase(text).find(kMarker);
  if (at == std::string::npos) {
    return std::nullopt;
  }
  const auto pieces = split_white_space(text.substr(at + kMarker.size()));
  if (pieces.empty()) {
    return std::nullopt;
  }
  return std::string(pieces.front());
}

Result<Ok, std::string> cancel_os_queue_job(std::string_view job_id) {
  const std::string_view cleaned = trim_white_space(job_id);
  // No "--" is passed to cancel, so the test for a leading `-` is what keeps an ID such as `-a`
  // from being read as an option.
  const bool safe = !cleaned.empty() && cleaned.front() != '-' &&
                    cleaned.find("..") == std::string_view::npos &&
                    std::all_of(cleaned.begin(), cleaned.end(), is_media_char);
  if (!safe) {
    return fail(std::string("Invalid local print job ID."));
  }
  const auto run =
      run_command(cups_command("cancel", {std::string(cleaned)}, kCancelTimeout, kCancelStdoutLimit));
  if (!run) {
    return fail(std::string("System cancel command is not available."));
  }
  if (run->timed_out || run->exit_code != 0) {
    return fail("System print queue could not cancel job " + std::string(cleaned) + ".");
  }
  return ok;
}

}  // namespace tolv
