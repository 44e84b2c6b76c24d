/*
 * Finds local scanners and captures from one of them by running the scanimage command line tool.
 * Listing runs "scanimage -L", repairs its output to valid UTF-8 and turns the device lines into
 * routes whose backend_token holds the device name. A capture takes a device name back, checks it,
 * and hands it to the child process through the environment, with format, mode, resolution and
 * time limit derived from the ticket. Both runs block the caller and are bounded in time and
 * output size. Failures come back as values: warnings from the listing, error records from the
 * capture.
 */
#include "print_desktop/sane/sane_scanner.hpp"

#include <algorithm>
#include <chrono>

#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/uri/uri_userinfo.hpp"
#include "print_core/util/time.hpp"
#include "print_desktop/proc_group/command.hpp"
#include "print_desktop/text/control_chars.hpp"
#include "print_desktop/text/output_lines.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;

constexpr auto kListTimeout = 7s;
constexpr std::size_t kListStdoutLimit = 262144;
constexpr std::size_t kStderrLimit = 16384;
constexpr std::size_t kCaptureStdoutLimit = 134217728;  // one page, 128 MiB
// A ticket's timeout is forced into this range, so 0 still gives the scanner 15 seconds and a huge
// value ends after half an hour.
constexpr std::uint64_t kShortestCaptureSecs = 15;
constexpr std::uint64_t kLongestCaptureSecs = 1800;
// A resolution outside this range is pulled to the nearer end rather than refused: 50 becomes 75
// and 2400 becomes 1200.
constexpr std::uint32_t kLowestDpi = 75;
constexpr std::uint32_t kHighestDpi = 1200;
// The name stands between a backquote and a plain quote, so the two marks differ.
constexpr std::string_view kLinePrefix = "device `";
constexpr std::string_view kNameEnd = "' is a ";

// The name is stored unredacted only in backend_token, because a capture needs it exactly as
// listed. The uri, id and display name pass through userinfo redaction, since a URL-like device
// name can carry a login.
DeviceRoute scanner_route(std::string_view name, std::string_view candidate, const std::string& checked_at) {
  DeviceRoute route;
  route.uri = redact_uri_userinfo("scanimage:" + std::string(name));
  route.id = route.uri;
  route.kind = DeviceKind::Scanner;
  route.adapter = ExecutionAdapter::SystemScan;
  route.families = {RouteFamily::System};
  route.backend_token = std::string(name);
  route.display_name = redact_uri_userinfo(candidate);
  route.source_label = "Local SANE Scanner";
  route.proof_type = "SANE enumeration (scanimage -L)";
  // Listing a device does not scan from it, so the route counts as not yet reached although it is
  // ready to be tried.
  route.reachability = Reachability::SavedNotReached;
  route.execution_ready = true;
  route.priority = kSaneRoutePriority;
  route.stale_generations = 0;
  route.checked_at = checked_at;
  route.notes = {"Local SANE backend."};
  return route;
}

// "airscan:e0:Office MFP" names its device in the third part; a URL-like name does not.
std::string_view display_candidate(std::string_view name, std::string_view description) {
  // For "airscan:e0:Office MFP" the colons are at 7 and 10, the second part is "e0" and "Office
  // MFP" is returned.
  const std::size_t first = name.find(':');
  if (first != std::string_view::npos) {
    const std::size_t second = name.find(':', first + 1);
    if (second != std::string_view::npos) {
      // A name that starts like "escl:http:" has an address after its second colon, not a label,
      // so it falls through to the description.
      const std::string second_part = ascii_lowercase(name.substr(first + 1, second - first - 1));
      const std::string_view third = trim_white_space(name.substr(second + 1));
      if (second_part != "http" && second_part != "https" && !third.empty()) {
        return third;
      }
    }
  }
  std::string_view text = trim_white_space(description);
  // The parser cuts the usual separator itself; this catches a prefix left over when the spacing
  // after the quote differs, as with two blanks.
  if (text.substr(0, 5) == "is a ") {
    text = trim_white_space(text.substr(5));
  }
  // The parser passes no empty name, so the candidate it gets back is never empty. It is a view
  // into one of the arguments and lives no longer than their text.
  return text.empty() ? name : text;
}

// Returns one of three fixed words, so free text from the ticket never reaches the command line. A
// format other than PNG or TIFF is captured as JPEG.
std::string capture_format(const ScanTicket& ticket) {
  const std::string format = scan_ticket_format(ticket);
  if (format == "png") {
    return "png";
  }
  if (format == "tiff" || format == "tif") {
    return "tiff";
  }
  return "jpeg";
}

// Case and surrounding blanks are ignored, so " Grey " gives "Gray". An empty or unknown mode
// means colour.
std::string capture_mode(const std::string& color_mode) {
  const std::string lowered = ascii_lowercase(trim_white_space(color_mode));
  if (lowered == "gray" || lowered == "grey") {
    return "Gray";
  }
  if (lowered == "lineart" || lowered == "black") {
    return "Lineart";
  }
  return "Color";
}

}  // namespace

std::vector<DeviceRoute> parse_scanimage_list(std::string_view text) {
  // Taken once before the loop, so all routes of one listing carry the same time.
  const std::string checked_at = now_rfc3339();
  std::vector<DeviceRoute> routes;
  for (const std::string_view line : text::trimmed_output_lines(text)) {
    if (line.substr(0, kLinePrefix.size()) != kLinePrefix) {
      continue;
    }
    const std::string_view rest = line.substr(kLinePrefix.size());
    std::string_view name;
    std::string_view description;
    // The line "device `test:0' is a virtual device" gives the name "test:0" and the description
    // "virtual device". With a single colon in the name, the description then becomes the display
    // name.
    if (const std::size_t end = rest.find(kNameEnd); end != std::string_view::npos) {
      name = rest.substr(0, end);
      description = rest.substr(end + kNameEnd.size());
    } else if (const std::size_t quote = rest.rfind('\''); quote != std::string_view::npos) {
      // Without the full separator the last quote closes the name, so earlier quotes stay part of
      // it.
      name = rest.substr(0, quote);
      description = rest.substr(quote + 1);
    } else {
      continue;
    }
    if (name.empty()) {
      continue;
    }
    routes.push_back(scanner_route(name, display_candidate(name, description), checked_at));
  }
  return routes;
}

RouteInventory list_sane_scanners() {
  CommandSpec command;
  command.program = "scanimage";
  command.args = {"-L"};
  // The C locale keeps the tool's messages untranslated; the parser matches the English words of
  // each line.
  command.env = {{"LC_ALL", "C"}, {"LANG", "C"}};
  command.timeout = kListTimeout;
  command.stdout_limit = kListStdoutLimit;
  command.stderr_limit = kStderrLimit;
  const auto run = run_command(command);
  if (!run) {
    // A computer without scanimage is a normal case, so it gives an empty inventory and no
    // warning.
    if (run.error().kind == IoErrorKind::NotFound) {
      return {};
    }
    return {{}, {{"sane", "command_error", "Local SANE scanner inventory could not be read."}}};
  }
  // Lines printed before the timeout are dropped, so a half-read list is not shown as the whole
  // one.
  if (run->timed_out) {
    return {{},
            {{"sane", "timeout", "Local SANE scanner lookup timed out; network scanners remain available."}}};
  }
  return {parse_scanimage_list(to_valid_utf8(run->stdout_bytes)), {}};
}

Result<SaneCapture> sane_capture(std::string_view device, const ScanTicket& ticket) {
  const std::string_view cleaned = trim_white_space(device);
  // Refused before any process starts: a name that is blank after trimming, one that begins like
  // an option, and one with control characters.
  if (cleaned.empty() || cleaned.front() == '-' || text::contains_control(cleaned)) {
    return fail(error_record_new(ErrorKind::RefusedInput,
                                 "Invalid or missing SANE scanner device identifier.",
                                 "empty or unsafe sane backend_token"));
  }
  CommandSpec command;
  command.program = "scanimage";
  command.args = {"--format",     capture_format(ticket),
                  "--mode",       capture_mode(ticket.color_mode),
                  "--resolution", std::to_string(std::clamp(ticket.resolution, kLowestDpi, kHighestDpi))};
  // SANE_DEFAULT_DEVICE selects the device without an argument, which keeps the name, and any
  // login in it, out of the process's argument list.
  command.env = {{"LC_ALL", "C"}, {"LANG", "C"}, {"SANE_DEFAULT_DEVICE", std::string(cleaned)}};
  command.timeout =
      std::chrono::seconds(std::clamp(ticket.timeout_secs, kShortestCaptureSecs, kLongestCaptureSecs));
  command.stdout_limit = kCaptureStdoutLimit;
  command.stderr_limit = kStderrLimit;
  auto run = run_command(command);
  if (!run) {
    const bool missing = run.error().kind == IoErrorKind::NotFound;
    return fail(error_record_with_detail(ErrorKind::HelperMissing,
                                         missing ? "SANE scanimage command is not installed on this computer."
                                                 : "Could not launch local SANE scanimage command.",
                                         run.error().text));
  }
  // A page cut off at the cap is never a clean page, whatever the exit code says.
  const bool clean = !run->timed_out && run->exit_code == 0 && !run->stdout_truncated;
  if (clean) {
    // An exit code of 0 does not prove that a page came, so empty output is still an error.
    if (run->stdout_bytes.empty()) {
      return fail(error_record_new_stop(ErrorKind::ScanTransfer, "Local scanner returned no image data.",
                                        "scanimage 0 bytes"));
    }
    return SaneCapture{std::move(run->stdout_bytes), false};
  }
  // After a timeout, a failing exit code or a cut at the cap, output that begins like an image is
  // still returned, with the flag set to true. Only the signature is tested, so the image may end
  // early.
  if (has_image_signature(run->stdout_bytes)) {
    return SaneCapture{std::move(run->stdout_bytes), true};
  }
  std::string detail = "scanimage exit=" + format_exit_code(run->exit_code) +
                       " timed_out=" + (run->timed_out ? "true" : "false");
  if (run->stdout_truncated) {
    detail += " truncated=true";
  }
  return fail(error_record_with_detail_stop(ErrorKind::ScanTransfer,
                                            "Local scanner capture did not finish cleanly.", detail));
}

}  // namespace tolv
