/*
 * Turns AppSocket and LPD addresses into a checked authority string, and splits such a string into
 * host and port for dialing. parse_appsocket_uri trims the text and picks a parser by its shape:
 * URL, bracketed IPv6, bare IPv6, host with port, or host alone. Both URI parsers fill in a
 * default port when none is given and refuse port 0; parse_raw_host_port can then take their
 * result apart. Failures are returned as BadAddressOrClient records.
 */
#include "print_core/raw_print/raw_address.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/tofu/authority.hpp"
#include "print_core/uri/percent_encoding.hpp"
#include "print_core/uri/url.hpp"

namespace tolv {
namespace {

std::string_view trim(std::string_view text) { return trim_white_space(text); }

// A port as typed, 0 refused.
std::optional<std::uint16_t> parse_nonzero_port(std::string_view text) {
  const auto port = parse_port_text(text);
  if (!port || *port == 0) return std::nullopt;
  return port;
}

ErrorRecord address_error(std::string_view message, std::string detail) {
  return error_record_with_detail(ErrorKind::BadAddressOrClient, message, std::move(detail));
}

constexpr std::string_view kMissingHost = "AppSocket address is missing a host.";
constexpr std::string_view kInvalidPort = "Invalid AppSocket port number.";

Result<std::string> parse_appsocket_url(std::string_view uri) {
  auto url = Url::parse(uri);
  if (!url) {
    return address_error("Invalid AppSocket printer URI.",
                         fmt::format("parse appsocket uri: {}", url_error_text(url.error())));
  }
  if (url->scheme() != "socket") {
    return address_error("AppSocket path must use socket:// scheme.",
                         fmt::format("unexpected scheme {}", url->scheme()));
  }
  const auto host = url->host_text();
  if (!host || host->empty()) {
    return address_error(kMissingHost, fmt::format("missing host in {}", uri));
  }
  // The default applies only when the URL gives no port; an explicit 0 stays 0 and is refused
  // next.
  const std::uint16_t port = url->port().value_or(kAppSocketDefaultPort);
  if (port == 0) {
    return address_error("AppSocket port must be between 1 and 65535.", "appsocket port 0");
  }
  return format_authority(*host, port);
}

Result<std::string> parse_bracketed_appsocket(std::string_view uri) {
  // In "[a::b]:9101" the match is at index 5, so the host is the four characters from index 1 and
  // the port text starts at index 7.
  const auto close_port = uri.find("]:", 1);
  if (close_port != std::string_view::npos) {
    const auto host = trim(uri.substr(1, close_port - 1));
    if (host.empty()) {
      return address_error(kMissingHost, fmt::format("empty ipv6 host in {}", uri));
    }
    const auto port = parse_nonzero_port(uri.substr(close_port + 2));
    if (!port) {
      return address_error(kInvalidPort, fmt::format("invalid ipv6 port in {}", uri));
    }
    return format_authority(host, *port);
  }
  // The caller has seen a leading '[', so text that also ends in ']' has at least two characters
  // and size() - 2 cannot wrap around. "[]" yields an empty host and is refused.
  if (uri.ends_with("]")) {
    const auto host = trim(uri.substr(1, uri.size() - 2));
    if (host.empty()) {
      return address_error(kMissingHost, fmt::format("empty ipv6 host in {}", uri));
    }
    return format_authority(host, kAppSocketDefaultPort);
  }
  // Input such as "[a::b" or "[a::b]9101" ends up here.
  return address_error("Invalid bracketed IPv6 AppSocket address.",
                       fmt::format("malformed bracketed host {}", uri));
}

}  // namespace

Result<std::string> parse_appsocket_uri(std::string_view raw_uri) {
  const auto uri = trim(raw_uri);
  if (uri.empty()) {
    return address_error("AppSocket address is empty.", "empty appsocket uri");
  }
  // This test has to come before the colon count, since a URL contains colons too and would be
  // taken for one of the shapes below.
  if (uri.find("://") != std::string_view::npos) {
    return parse_appsocket_url(uri);
  }
  if (uri.front() == '[') {
    return parse_bracketed_appsocket(uri);
  }
  const auto colons = std::count(uri.begin(), uri.end(), ':');
  // Two or more colons without brackets are read as an IPv6 host, so a port cannot be given this
  // way: "a::b:9101" is all host and gets the default port.
  if (colons >= 2) {
    return format_authority(uri, kAppSocketDefaultPort);
  }
  if (colons == 1) {
    const auto colon = uri.find(':');
    const auto host = trim(uri.substr(0, colon));
    if (host.empty()) {
      return address_error(kMissingHost, fmt::format("empty host in {}", uri));
    }
    const auto port = parse_nonzero_port(uri.substr(colon + 1));
    if (!port) {
      return address_error(kInvalidPort, fmt::format("invalid port in {}", uri));
    }
    return format_authority(host, *port);
  }
  return format_authority(uri, kAppSocketDefaultPort);
}

// No default port is filled in here, so the authority must already carry one, as the results of
// the URI parsers do.
Result<RawHostPort> parse_raw_host_port(std::string_view authority) {
  const auto split = split_host_port(authority);
  if (!split) {
    return address_error("Invalid raw printer address.", fmt::format("bad host:port {}", authority));
  }
  const auto port = parse_nonzero_port(split->port);
  if (!port) {
    return address_error("Invalid raw printer port.", fmt::format("bad port in {}", authority));
  }
  return RawHostPort{std::string(split->host), *port};
}

Result<LpdTarget> parse_lpd_uri(std::string_view raw_uri) {
  const auto uri = trim(raw_uri);
  auto url = Url::parse(uri);
  if (!url) {
    return address_error("Invalid LPD printer URI.",
                         fmt::format("parse LPD URI: {}", url_error_text(url.error())));
  }
  const std::string scheme = ascii_lowercase(url->scheme());
  if (scheme != "lpd" && scheme != "lpr") {
    return address_error("LPD path must use lpd:// or lpr:// scheme.",
                         fmt::format("unexpected LPD scheme {}", scheme));
  }
  const auto host = url->host_text();
  if (!host || host->empty()) {
    return address_error("LPD URI missing host.", fmt::format("missing host in {}", uri));
  }
  const std::uint16_t port = url->port().value_or(kLpdDefaultPort);
  if (port == 0) {
    return address_error("LPD port must be between 1 and 65535.", "LPD port 0");
  }
  // An opaque path names no queue, so it is treated as empty and leads to the default queue. The
  // text needs a named variable because stripped is a view into it.
  const std::string path_text = url->has_opaque_path() ? std::string() : url->path();
  std::string_view stripped = path_text;
  // Slashes are stripped before decoding, so a percent-encoded slash at either end stays part of
  // the queue name.
  while (stripped.starts_with("/")) {
    stripped.remove_prefix(1);
  }
  while (stripped.ends_with("/")) {
    stripped.remove_suffix(1);
  }
  // Non-ASCII bytes, valid UTF-8 or not, never pass the filter below.
  const std::string decoded = percent_decode(stripped);
  // Dropping line breaks and spaces keeps the name within its LPD command line. The path
  // "/ps%20queue/" gives "psqueue".
  std::string queue;
  for (const char c : decoded) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '/' || c == '_';
    if (keep) {
      queue.push_back(c);
    }
  }
  // Covers a missing path, a path of slashes alone, and a name whose characters were all dropped.
  if (queue.empty()) {
    queue = "print";
  }
  return LpdTarget{format_authority(*host, port), std::move(queue)};
}

}  // namespace tolv
