// Settings of the scanner's HTTP client and the AirScan headers on a shared-client request.
#include <gtest/gtest.h>

#include "print_core/escl/escl_client.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;

// The connect timeout is the request timeout capped at 5 seconds: 120 s gives 5 s, while 3 s stays
// 3 s. Even text that is not an address yields a client, so a bad address has to be reported
// later, when a URL is built. The verify_only flag changes none of the options checked here.
TEST(EsclClient, TimeoutsResolverAndTls) {
  struct Case {
    std::string address;
    std::chrono::milliseconds timeout;
    std::chrono::nanoseconds connect;
  };
  for (const auto& c : {Case{"http://10.0.0.5/eSCL", 120s, 5s},
                        Case{"escl://https://10.0.0.5:8443/eSCL", 3s, 3s}, Case{"not an address", 30s, 5s}}) {
    SCOPED_TRACE(c.address);
    for (const bool verify_only : {false, true}) {
      const auto client = build_escl_client(c.address, c.timeout, verify_only);
      ASSERT_TRUE(client);
      EXPECT_EQ(client->options().request_timeout, c.timeout);
      EXPECT_EQ(client->options().connect_timeout, c.connect);
      EXPECT_NE(client->options().resolver, nullptr);
    }
  }
  EXPECT_TRUE(build_escl_scan_client("http://10.0.0.5/eSCL", 30s));
  EXPECT_TRUE(build_escl_probe_client("http://10.0.0.5/eSCL", 30s));
}

TEST(EsclClient, AirScanHeadersOnlyForAirScan) {
  HttpRequest airscan;
  airscan.headers.push_back(HttpHeader{"X-First", "1"});
  apply_airscan_headers(airscan, EsclProfile::AirScan);
  // One existing header plus five added ones makes six. The indexing below depends on this count,
  // so the test stops if it is wrong.
  ASSERT_EQ(airscan.headers.size(), 6u);
  EXPECT_EQ(airscan.headers[0].name, "X-First");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Accept", "*/*"},
      {"User-Agent", "AirScanScanner/63.2 CFNetwork/3860.100.1 Darwin/25.0.0"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Connection", "keep-alive"},
      {"Cache-Control", "no-cache"},
  };
  // The offset of one skips the header that was already there; the new ones must follow it in
  // exactly this order.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(airscan.headers[i + 1].name, expected[i].first);
    EXPECT_EQ(airscan.headers[i + 1].value, expected[i].second);
  }
  HttpRequest mopria;
  // For this profile the request must remain exactly as it was, without even an empty header.
  apply_airscan_headers(mopria, EsclProfile::Mopria);
  EXPECT_TRUE(mopria.headers.empty());
  EXPECT_EQ(escl_profile_name(EsclProfile::AirScan), "AirScan");
  EXPECT_EQ(escl_profile_name(EsclProfile::Mopria), "Mopria");
}

}  // namespace
}  // namespace tolv
