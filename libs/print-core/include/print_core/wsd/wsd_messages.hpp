// The message side of WS-Discovery (2005/04) and WS-Transfer for printers and scanners: the
// Probe and Get envelopes, the reading of ProbeMatch datagrams and of metadata replies, and the
// rule for which transport address of a match may be contacted. Pure functions over texts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolv {

struct WsdProbeMatch {
  std::vector<std::string> xaddrs;  // the http:// and https:// transport addresses, in order
  std::string types;                // the Types texts joined by one blank
  std::optional<std::string> endpoint_uuid;
  bool is_printer = false;
  bool is_scanner = false;

  friend bool operator==(const WsdProbeMatch&, const WsdProbeMatch&) = default;
};

struct WsdMetadata {
  std::optional<std::string> friendly_name;
  std::optional<std::string> manufacturer;
  std::optional<std::string> model_name;
  std::optional<std::string> serial_number;

  friend bool operator==(const WsdMetadata&, const WsdMetadata&) = default;
};

// The Probe envelope on one line; both arguments are inserted as given.
std::string build_wsd_probe(std::string_view message_id, std::string_view types);

// The WS-Transfer Get envelope for a transport address (escaped into wsa:To).
std::string build_wsd_transfer_get(std::string_view xaddr, std::string_view message_id);

// The matches of one datagram in document order; a malformed datagram gives the matches
// completed before the fault. Documents with a type declaration are not read.
std::vector<WsdProbeMatch> parse_probe_matches(std::span<const std::uint8_t> datagram);

// The first non-empty FriendlyName, Manufacturer, ModelName and SerialNumber of a reply.
WsdMetadata parse_wsd_metadata(std::span<const std::uint8_t> reply);

// True when the URL is http(s) with an IP-literal host that is a private LAN address equal to
// the responder's address (same family).
bool is_wsd_transport_url(std::string_view url, std::string_view responder);

// "&", "<", ">", the double quote and the apostrophe as entities.
std::string xml_escape(std::string_view text);

}  // namespace tolv
