#include "print_core/tofu/route_authority.hpp"

#include <gtest/gtest.h>

namespace tolv {
namespace {

DeviceRoute route(std::string uri, std::optional<std::string> host, Reachability reachability) {
  DeviceRoute r;
  r.uri = std::move(uri);
  r.host = std::move(host);
  r.reachability = reachability;
  return r;
}

TEST(TlsRouteAuthorityHost, KeepsTheHostsOfTlsRoutesOnlineNow) {
  const std::vector<DeviceRoute> routes = {
      route("IPPS://Printer.Local./ipp/print", " Printer.Local. ", Reachability::OnlineNow),
      route("https://10.0.0.7/eSCL", "10.0.0.7", Reachability::OnlineNow),
      route("ipps://stale.local/ipp", "stale.local", Reachability::Stale),
      route("ipps://nohost.local/ipp", std::nullopt, Reachability::OnlineNow),
      route("ipp://plain.local/ipp", "plain.local", Reachability::OnlineNow),
  };
  EXPECT_EQ(tls_route_authority_host(routes), (std::set<std::string>{"10.0.0.7", "printer.local"}));
}

}  // namespace
}  // namespace tolv
