// The port a scanner address speaks TLS on, for the pinning configuration.
#pragma once

#include <cstdint>
#include <string_view>

#include "print_core/escl/address.hpp"
#include "print_core/uri/url.hpp"

namespace tolv::escl_detail {

// The explicit port, else the scheme's default (443 for https, 80 for http); 443 when the
// address does not parse.
inline std::uint16_t tls_port_of(std::string_view address) {
  auto url = Url::parse(strip_escl_scheme(address));
  if (!url) return 443;
  return url->port_or_default().value_or(443);
}

}  // namespace tolv::escl_detail
