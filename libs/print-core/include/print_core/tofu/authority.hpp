// Host, authority and fingerprint texts: the keys and values of the trust store, written the
// same way by every part that addresses a host ("host:port", an IPv6 host in brackets).
#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "print_core/uri/authority_text.hpp"

namespace tolv {

// An IPv4 address in dotted decimal without leading zeros, or an IPv6 address without brackets
// and without a zone index; nothing for any other text.
std::optional<boost::asio::ip::address> parse_ip_text(std::string_view text);

// The comparison form of a host, for pin keys and device grouping alike: white space at both
// ends, every "[" at the start and "]" at the end, white space again and trailing dots removed;
// an IP address (parse_ip_text) in its canonical address text, any other text with its ASCII
// letters lower-cased.
std::string canonical_host_text(std::string_view host);

// The canonical pin key of an authority text (see authority_is_valid for what is accepted).
std::string normalize_authority(std::string_view authority);
bool authority_is_valid(std::string_view authority);

// Trimmed and upper-cased.
std::string normalize_fingerprint(std::string_view fingerprint);
// 32 pairs of hexadecimal digits (either case) joined by ":", white space around allowed.
bool is_valid_fingerprint(std::string_view fingerprint);
// Same length and equal with ASCII case ignored.
bool fingerprints_equal(std::string_view a, std::string_view b);

}  // namespace tolv
