// Canonical identity keys of device URIs, so that one endpoint written many ways (upper-case
// host, default port, trailing slash, credentials, "escl://" wrapper) compares equal, and the
// related normal forms of device UUIDs and DNS-SD service URIs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "print_core/model/enums.hpp"

namespace tolv {

// The canonical key: scheme and host lower-cased, "lpr" folded into "lpd", default ports,
// user information, query and fragment dropped, escapes of unreserved characters decoded and
// others upper-cased, one trailing "/" removed. Never fails; a blank text gives "".
std::string normalize_device_uri(std::string_view uri);

// Whether the URI, ASCII letters ignoring case and nothing trimmed, begins with "ipps://" or
// "https://" (a TLS scheme), or with "ipp://", "http://", "socket://", "lpd://" or "lpr://" (a
// plaintext scheme).
bool uri_has_tls_scheme(std::string_view uri);
bool uri_has_plaintext_scheme(std::string_view uri);

// The key that finds duplicate routes: the adapter's display name, "|", the URI's key.
std::string route_key(std::string_view adapter_display_name, std::string_view uri);
inline std::string route_key(ExecutionAdapter adapter, std::string_view uri) {
  return route_key(display_name(adapter), uri);
}

// A device UUID written bare, after "uuid:" or after "urn:uuid:", in lower case; absent when
// the text holds no usable UUID.
std::optional<std::string> normalize_uuid_urn(std::string_view text);

struct DnssdServiceRef {
  std::string instance;      // the service instance name, lower case
  std::string service_name;  // the whole decoded name, lower case, without trailing dots
  std::optional<std::string> uuid;

  friend bool operator==(const DnssdServiceRef&, const DnssdServiceRef&) = default;
};

// Reads a "dnssd://" or "mdns://" service URI; absent for any other text or an empty name.
std::optional<DnssdServiceRef> normalize_dnssd_uri(std::string_view uri);

// The well-known port of a device URI scheme (ipp and ipps 631, http 80, https 443, socket
// 9100, lpd and lpr 515), compared byte for byte.
std::optional<std::uint16_t> default_port_for_scheme(std::string_view scheme);

}  // namespace tolv
