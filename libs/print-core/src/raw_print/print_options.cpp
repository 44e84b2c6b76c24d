/*
 * Decides before sending whether a device route can carry a print ticket, and turns the ticket's
 * sides text into a DuplexMode. check_print_options returns the first refusal it meets: the copy
 * count comes first, then password and PIN protection, then options that need IPP, and last the
 * printer's reported capabilities. The first three groups apply even when no current capabilities
 * are known, while the last is skipped in that case. parse_sides works independently of the check
 * and has no failure result.
 */
#include "print_core/raw_print/print_options.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "print_core/model/enums.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/uri/device_uri_key.hpp"

namespace tolv {
namespace {

// An empty string counts as not chosen, so it neither triggers a refusal nor gets compared with a
// list.
bool is_set(const std::optional<std::string>& value) { return value.has_value() && !value->empty(); }

// An empty list is treated as no restriction, so any value passes. Otherwise ASCII letter case is
// ignored: a list holding "Tray-1" accepts "tray-1" and refuses "tray-2".
bool listed(const std::vector<std::string>& supported, std::string_view value) {
  return supported.empty() || std::any_of(supported.begin(), supported.end(), [&](const std::string& entry) {
           return equals_ascii_ci(entry, value);
         });
}

bool listed(const std::vector<std::uint16_t>& supported, std::uint16_t value) {
  return supported.empty() || std::find(supported.begin(), supported.end(), value) != supported.end();
}

ErrorRecord refuse(std::string_view message, std::string detail) {
  return error_record_with_detail(ErrorKind::RefusedInput, message, std::move(detail));
}

}  // namespace

Status<ErrorRecord> check_print_options(const DeviceRoute& route, const PrintTicket& ticket) {
  // This bound holds for every route; a printer's own range is tested further down, once current
  // capabilities are known.
  if (ticket.copies < 1 || ticket.copies > 9999) {
    return refuse("Copies must be between 1 and 9999.", fmt::format("invalid copies={}", ticket.copies));
  }
  const bool is_ipp = route.adapter == ExecutionAdapter::Ipp;
  const bool secure_uri = uri_has_tls_scheme(route.uri);
  const std::string_view adapter_name = display_name(route.adapter);

  // The password counts by length alone; a PIN of blanks counts as none.
  if (ticket.password.has_value() && !ticket.password->empty() && !(is_ipp && secure_uri)) {
    // Reached for a non-IPP adapter as well as for IPP without TLS, since the password needs both
    // conditions to hold.
    return refuse(
        "IPP password authentication requires an encrypted IPPS (TLS) connection; skipping plaintext path to "
        "protect your password.",
        "basic auth password blocked on non-TLS route");
  }
  // The PIN tests go from route to printer: adapter, TLS scheme, current capabilities, advertised
  // support. Their order picks the message. They must stay ahead of the early return for unknown
  // capabilities below, or a PIN job would be accepted without any sign that the printer can hold
  // it.
  if (print_ticket_has_job_password(ticket)) {
    if (!is_ipp) {
      return refuse(
          "Secure Print PIN requires an encrypted IPPS connection; skipping non-IPP fallback to protect "
          "confidentiality.",
          fmt::format("secure pin blocked on {}", adapter_name));
    }
    if (!secure_uri) {
      return refuse(
          "Secure Print PIN requires an encrypted IPPS (TLS) connection; skipping plaintext IPP to protect "
          "your PIN.",
          "secure pin blocked on plaintext ipp://");
    }
    // Stale capabilities count as missing. For a PIN that is a refusal, while a ticket without one
    // merely skips the capability checks.
    if (!route.print_caps.has_value() || !route.print_caps->current) {
      return refuse(
          "Printer capabilities must be verified before sending a Secure Print PIN job; rescan this printer "
          "first.",
          "missing or stale print_caps for secure pin");
    }
    if (!route.print_caps->job_password_supported) {
      return refuse(
          "This printer does not advertise Secure Print PIN (job-password) support; refusing to print "
          "confidential "
          "document without PIN hold.",
          "printer lacks job-password-supported");
    }
  }
  // Numeric options count as chosen whenever they are present, even with the value 0; text options
  // only when they are not empty. Copies, sides, media, color mode and orientation are left out of
  // this test, so a non-IPP route may still be given them.
  if (!is_ipp && (is_set(ticket.media_source) || is_set(ticket.media_type) || is_set(ticket.resolution) ||
                  is_set(ticket.print_scaling) || is_set(ticket.output_bin) ||
                  ticket.print_quality.has_value() || ticket.finishing.has_value())) {
    return refuse("This connection cannot carry the selected advanced print options; skipping before send.",
                  fmt::format("adapter {} cannot carry advanced IPP ticket", adapter_name));
  }

  // With no current capabilities there is nothing to compare, so the ticket is accepted as it
  // stands. Past this point print_caps is known to hold a value and can be dereferenced.
  if (!route.print_caps.has_value() || !route.print_caps->current) {
    return ok;
  }
  const PrintCaps& caps = *route.print_caps;
  if (!caps.accepting_jobs) {
    return refuse("This printer path is currently not accepting new jobs.",
                  "printer-is-accepting-jobs=false");
  }
  // Both ends are inclusive: with a range of 1 to 99, 99 copies pass and 100 are refused. A
  // missing range adds no limit beyond the general one above.
  if (caps.copies_supported.has_value() &&
      (ticket.copies < caps.copies_supported->min || ticket.copies > caps.copies_supported->max)) {
    const auto& range = *caps.copies_supported;
    return refuse(fmt::format("This path supports {} to {} copies.", range.min, range.max),
                  fmt::format("copies={} outside {}..={}", ticket.copies, range.min, range.max));
  }
  if (!listed(caps.sides_supported, ticket.sides)) {
    return refuse("This path does not support the selected duplex/sides setting.",
                  fmt::format("unsupported sides={}", ticket.sides));
  }
  if (!listed(caps.media_supported, ticket.media)) {
    return refuse("This path does not advertise the selected paper size.",
                  fmt::format("unsupported media={}", ticket.media));
  }
  // "auto" passes even when the printer's list lacks it. This comparison is case-sensitive, so
  // another spelling such as "Auto" has to be found in the list.
  if (ticket.color_mode != "auto" && !listed(caps.color_modes_supported, ticket.color_mode)) {
    return refuse("This path does not support the selected color mode.",
                  fmt::format("unsupported color_mode={}", ticket.color_mode));
  }
  if (!listed(caps.orientations_supported, ticket.orientation)) {
    return refuse("This path does not support the selected page orientation.",
                  fmt::format("unsupported orientation={}", ticket.orientation));
  }

  // The value and list members are references into the ticket and caps, and the texts are views,
  // so an option must not outlive them. Each one is built as a temporary for a single check.
  struct TextOption {
    const std::optional<std::string>& value;
    const std::vector<std::string>& supported;
    std::string_view message;
    std::string_view key;
  };
  struct NumberOption {
    const std::optional<std::uint16_t>& value;
    const std::vector<std::uint16_t>& supported;
    std::string_view message;
    std::string_view key;
  };
  const auto text_refusal = [](const TextOption& option) -> std::optional<ErrorRecord> {
    // The test for a set value must come first, because the lookup dereferences the optional.
    if (is_set(option.value) && !listed(option.supported, *option.value)) {
      return refuse(option.message, fmt::format("unsupported {}={}", option.key, *option.value));
    }
    return std::nullopt;
  };
  const auto number_refusal = [](const NumberOption& option) -> std::optional<ErrorRecord> {
    if (option.value.has_value() && !listed(option.supported, *option.value)) {
      return refuse(option.message, fmt::format("unsupported {}={}", option.key, *option.value));
    }
    return std::nullopt;
  };

  // Table order decides which refusal a ticket with several faults reports.
  if (auto r = text_refusal({ticket.media_source, caps.media_sources_supported,
                             "This path does not advertise the selected paper tray.", "media_source"})) {
    return *r;
  }
  if (auto r = text_refusal({ticket.media_type, caps.media_types_supported,
                             "This path does not advertise the selected media type.", "media_type"})) {
    return *r;
  }
  if (auto r = number_refusal({ticket.print_quality, caps.print_qualities_supported,
                               "This path does not support the selected print quality.", "print_quality"})) {
    return *r;
  }
  if (auto r = text_refusal({ticket.resolution, caps.resolutions_supported,
                             "This path does not support the selected print resolution.", "resolution"})) {
    return *r;
  }
  if (auto r = text_refusal({ticket.print_scaling, caps.print_scalings_supported,
                             "This path does not support the selected print scaling.", "print_scaling"})) {
    return *r;
  }
  if (auto r = text_refusal({ticket.output_bin, caps.output_bins_supported,
                             "This path does not support the selected output bin.", "output_bin"})) {
    return *r;
  }
  if (auto r = number_refusal({ticket.finishing, caps.finishings_supported,
                               "This path does not support the selected finishing option.", "finishing"})) {
    return *r;
  }
  return ok;
}

// Text other than the two keywords, including empty text, becomes OneSided. " Two-Sided-Long-Edge
// " is trimmed and lowercased first, so it gives TwoSidedLongEdge.
DuplexMode parse_sides(std::string_view sides) {
  // Unicode white space at both ends; the keywords themselves are ASCII.
  const std::string text = ascii_lowercase(trim_white_space(sides));
  if (text == "two-sided-long-edge") {
    return DuplexMode::TwoSidedLongEdge;
  }
  if (text == "two-sided-short-edge") {
    return DuplexMode::TwoSidedShortEdge;
  }
  return DuplexMode::OneSided;
}

}  // namespace tolv
