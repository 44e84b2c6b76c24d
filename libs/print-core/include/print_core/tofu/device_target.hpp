// Addresses typed by the user: the device target parser, the TLS host and authority checks,
// and the rules that tie TLS mismatch issues to an authority. A refusal is the text the user
// sees.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/model/discovery_progress.hpp"
#include "print_core/result.hpp"

namespace tolv {

struct DeviceTarget {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const DeviceTarget&, const DeviceTarget&) = default;
};

inline constexpr std::size_t kMaxTargetBytes = 512;

Result<DeviceTarget, std::string> parse_device_target(std::string_view text);
// The trimmed text when the parser accepts it.
Result<std::string, std::string> parse_device_target_owned(std::string_view text);

// The normalised host for a TLS check, or the refusal.
Result<std::string, std::string> parse_tls_host_port(std::string_view host, std::uint16_t port);
// "host:port" (IPv6 in brackets) from an authority text.
Result<std::string, std::string> parse_tls_authority(std::string_view authority);

bool mentions_on_target(std::string_view summary, std::string_view target);
void drop_tofu_mismatch_issues(std::vector<DiscoveryIssue>& issues, std::string_view first,
                               std::string_view second);

// True when the text parses as an IPv4 or IPv6 literal (brackets allowed around IPv6).
bool is_ip_literal(std::string_view host);

}  // namespace tolv
