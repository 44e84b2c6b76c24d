#include "print_core/discovery/device_redaction.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tolv {
namespace {

std::size_t chars(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

TEST(SanitizeDiscoveryProgress, CredentialsAndLengths) {
  DiscoveryProgress p;
  p.run_id = 9;
  p.hosts_scanned = 3;
  p.complete = true;
  p.phase = "token=abc " + std::string(400, 'p');
  DeviceRoute with_all;
  with_all.uri = "ipp://bob:secret@10.0.0.5/ipp/print";
  with_all.id = with_all.uri;
  with_all.backend_token = "escl:https://bob:secret@10.0.0.5:443";
  with_all.source_uri = "ipps://bob:secret@10.0.0.5/ipp/print";
  DeviceRoute bare;
  bare.uri = "socket://10.0.0.6:9100";
  bare.id = bare.uri;
  DeviceSummary d;
  d.routes = {with_all, bare};
  p.devices = {d};
  p.issues = {DiscoveryIssue{"mdns", "unavailable", "password: hunter2 " + std::string(500, 's')},
              DiscoveryIssue{"tls", "tofu_mismatch", std::string(400, 'x')}};

  const auto clean = sanitize_discovery_progress(p);
  EXPECT_EQ(clean.phase.find("abc"), std::string::npos);
  EXPECT_EQ(chars(clean.phase), 300u);
  const auto& routes = clean.devices[0].routes;
  EXPECT_EQ(routes[0].uri, "ipp://10.0.0.5/ipp/print");
  EXPECT_EQ(routes[0].id, "ipp://10.0.0.5/ipp/print");
  EXPECT_EQ(routes[0].backend_token, "escl:https://10.0.0.5:443");
  EXPECT_EQ(routes[0].source_uri, "ipps://10.0.0.5/ipp/print");
  EXPECT_EQ(routes[1].uri, bare.uri);
  EXPECT_FALSE(routes[1].backend_token);  // absent stays absent
  EXPECT_FALSE(routes[1].source_uri);
  EXPECT_EQ(chars(clean.issues[0].summary), 400u);
  EXPECT_EQ(clean.issues[0].summary.find("hunter2"), std::string::npos);
  EXPECT_EQ(clean.issues[0].lane, "mdns");
  EXPECT_EQ(clean.issues[0].kind, "unavailable");
  EXPECT_EQ(clean.issues[1].summary, p.issues[1].summary);  // exactly 400: not cut
  EXPECT_EQ(clean.run_id, 9u);
  EXPECT_EQ(clean.hosts_scanned, 3u);
  EXPECT_TRUE(clean.complete);
  // The original is left alone, and a second pass changes nothing.
  EXPECT_EQ(p.devices[0].routes[0].uri, "ipp://bob:secret@10.0.0.5/ipp/print");
  EXPECT_EQ(sanitize_discovery_progress(clean), clean);
}

}  // namespace
}  // namespace tolv
