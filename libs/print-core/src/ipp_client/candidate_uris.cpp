/*
 * Turns a printer target into the list of URIs to try. A target with a known scheme gives one
 * entry; otherwise it is split into host and port, and each scheme and port pair is combined with
 * each resource path. The list is in order of preference, with all paths of one pair before the
 * next pair.
 */
#include <fmt/format.h>

#include "print_core/ipp_client/candidates.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/tofu/authority.hpp"
#include "print_core/uri/uri_userinfo.hpp"

namespace tolv {

const std::array<std::string_view, 9> kIppResourcePaths = {
    "/ipp/print", "/ipp/print/print", "/ipp/print/canon", "/ipp/print/C5560",
    "/ipp",       "/printers/print",  "/printers/canon",  "/printers/CANON",
    "/",
};

namespace {

struct SchemePort {
  std::string_view scheme;
  std::uint16_t port;
};

// Port 443 is tried with TLS alone. Another given port yields two pairs, so 18 URIs, and no port
// yields three pairs, so 27.
std::vector<SchemePort> scheme_plan(std::optional<std::uint16_t> port, bool prefer_tls) {
  if (port == 443) return {{"ipps", 443}};
  if (port) {
    if (prefer_tls) return {{"ipps", *port}, {"ipp", *port}};
    return {{"ipp", *port}, {"ipps", *port}};
  }
  if (prefer_tls) return {{"ipps", 631}, {"ipps", 443}, {"ipp", 631}};
  return {{"ipp", 631}, {"ipps", 631}, {"ipps", 443}};
}

}  // namespace

std::vector<std::string> ipp_candidate_uris(std::string_view target, std::optional<std::uint16_t> port,
                                            bool prefer_tls) {
  const std::string_view trimmed = trim_white_space(target);
  if (trimmed.empty()) return {};
  for (std::string_view prefix : {"ipp://", "ipps://", "http://", "https://"}) {
    // A written scheme settles the matter: port and prefer_tls are ignored.
    if (starts_with_ascii_ci(trimmed, prefix)) return {redact_uri_userinfo(trimmed)};
  }

  std::string host;
  std::optional<std::uint16_t> chosen_port = port;
  if (trimmed.front() == '[') {
    // "[::1]:8631" gives host "::1" and port 8631, but a port passed by the caller wins over the
    // written one.
    const std::size_t close = trimmed.find("]:");
    if (close != std::string_view::npos) {
      host = std::string(trimmed.substr(1, close - 1));
      if (!chosen_port) chosen_port = parse_port_text(trimmed.substr(close + 2));
    } else {
      host = normalize_host(trimmed);
    }
  } else if (const std::size_t colon = trimmed.find(':');
             colon != std::string_view::npos && trimmed.find(':', colon + 1) == std::string_view::npos) {
    // Only a single colon can separate a port here; "fe80::1" has more and stays whole as a host.
    if (const auto written = parse_port_text(trimmed.substr(colon + 1))) {
      host = std::string(trimmed.substr(0, colon));
      if (!chosen_port) chosen_port = written;
    } else {
      host = std::string(trimmed);
    }
  } else {
    host = std::string(trimmed);
  }

  const std::string written_host = bracket_host(host);
  std::vector<std::string> candidates;
  for (const SchemePort& plan : scheme_plan(chosen_port, prefer_tls)) {
    for (std::string_view path : kIppResourcePaths) {
      candidates.push_back(fmt::format("{}://{}:{}{}", plan.scheme, written_host, plan.port, path));
    }
  }
  return candidates;
}

}  // namespace tolv
