/*
 * Checks how printer addresses typed or configured in several forms become one authority with an
 * explicit port. parse_appsocket_uri and parse_lpd_uri fill in 9100 and 515 when no port is given,
 * and the LPD parser also yields a cleaned queue name. parse_raw_host_port does the reverse step,
 * splitting an authority into host and port, and has no default port. Refusals are told apart by
 * message, so the tables fix which fault is reported.
 */
#include <gtest/gtest.h>

#include "print_core/raw_print/raw_address.hpp"

namespace tolv {
namespace {

// A bare address with several colons and no brackets is taken whole as IPv6: fe80::1:9100 keeps
// its last group and gets the default port, giving [fe80::1:9100]:9100. Surrounding blanks, a plus
// sign before the port, and a path or query after it don't reach the authority.
TEST(AppSocketUri, AcceptedForms) {
  const struct {
    const char* uri;
    const char* authority;
  } cases[] = {
      {"socket://printer.local", "printer.local:9100"},
      {"SOCKET://10.0.0.5:9101/raw", "10.0.0.5:9101"},
      {"socket://[fd12::5]:9102?x=1", "[fd12::5]:9102"},
      {"10.0.0.5", "10.0.0.5:9100"},
      {"  10.0.0.5:+9101 ", "10.0.0.5:9101"},
      {"fe80::1:9100", "[fe80::1:9100]:9100"},
      {"[fd12::5]", "[fd12::5]:9100"},
      {"[fd12::5]:9101", "[fd12::5]:9101"},
      {"printer", "printer:9100"},
  };
  for (const auto& c : cases) {
    const auto result = parse_appsocket_uri(c.uri);
    ASSERT_TRUE(result) << c.uri << ": " << result.error().message;
    EXPECT_EQ(*result, c.authority) << c.uri;
  }
}

TEST(AppSocketUri, RefusedForms) {
  const struct {
    const char* uri;
    const char* message;
  } cases[] = {
      {"", "AppSocket address is empty."},
      {"   ", "AppSocket address is empty."},
      {"socket://10.0.0.5:0", "AppSocket port must be between 1 and 65535."},
      {"ipp://10.0.0.5", "AppSocket path must use socket:// scheme."},
      {"socket://10.0.0.5:99999", "Invalid AppSocket printer URI."},
      {"10.0.0.5:0", "Invalid AppSocket port number."},
      {"10.0.0.5:99999", "Invalid AppSocket port number."},
      {"10.0.0.5:", "Invalid AppSocket port number."},
      {"10.0.0.5:-1", "Invalid AppSocket port number."},
      {":9100", "AppSocket address is missing a host."},
      {"[]:9100", "AppSocket address is missing a host."},
      {"[fe80::1", "Invalid bracketed IPv6 AppSocket address."},
      {"[fd12::5]:x", "Invalid AppSocket port number."},
  };
  for (const auto& c : cases) {
    const auto result = parse_appsocket_uri(c.uri);
    ASSERT_FALSE(result) << c.uri;
    EXPECT_EQ(result.error().message, c.message) << c.uri;
    EXPECT_EQ(result.error().kind, ErrorKind::BadAddressOrClient);
    EXPECT_TRUE(result.error().before_effect);
  }
}

TEST(RawHostPort, SplitsAuthorities) {
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(*parse_raw_host_port("10.0.0.5:9100"), (RawHostPort{"10.0.0.5", 9100}));
  // The host loses its brackets here, unlike in the authorities above.
  EXPECT_EQ(*parse_raw_host_port("[fd12::5]:515"), (RawHostPort{"fd12::5", 515}));
  EXPECT_EQ(parse_raw_host_port("nohost").error().message, "Invalid raw printer address.");
  // A missing port is an error even for a well-formed bracketed host.
  EXPECT_EQ(parse_raw_host_port("[fd12::5]").error().message, "Invalid raw printer address.");
  EXPECT_EQ(parse_raw_host_port("host:0").error().message, "Invalid raw printer port.");
  EXPECT_EQ(parse_raw_host_port("host:0").error().detail, "bad port in host:0");
}

// Slashes at either end of the queue are stripped and inner ones kept. An escaped space vanishes
// without leaving its digits, so my%20queue becomes myqueue; a queue with nothing left, like a
// missing one, becomes print.
TEST(LpdUri, QueuesAndAuthorities) {
  const struct {
    const char* uri;
    const char* authority;
    const char* queue;
  } cases[] = {
      {"lpd://10.0.0.9", "10.0.0.9:515", "print"},
      {"lpr://10.0.0.9:5515/raw", "10.0.0.9:5515", "raw"},
      {"LPD://host//lp1//", "host:515", "lp1"},
      {"lpd://host/my%20queue", "host:515", "myqueue"},
      {"lpd://host/%C3%A9", "host:515", "print"},
      {"lpd://[fd12::9]/a/b_c.d-e", "[fd12::9]:515", "a/b_c.d-e"},
  };
  for (const auto& c : cases) {
    const auto result = parse_lpd_uri(c.uri);
    ASSERT_TRUE(result) << c.uri << ": " << result.error().message;
    EXPECT_EQ(result->authority, c.authority) << c.uri;
    EXPECT_EQ(result->queue, c.queue) << c.uri;
  }
}

TEST(LpdUri, Refusals) {
  const struct {
    const char* uri;
    const char* message;
    // Null where only the message is fixed.
    const char* detail;
  } cases[] = {
      {"lpd://host:0", "LPD port must be between 1 and 65535.", "LPD port 0"},
      {"lpd://host:65536", "Invalid LPD printer URI.", nullptr},
      {"ipp://host", "LPD path must use lpd:// or lpr:// scheme.", "unexpected LPD scheme ipp"},
      {"lpd:queue", "LPD URI missing host.", "missing host in lpd:queue"},
      {"not a url", "Invalid LPD printer URI.", nullptr},
  };
  for (const auto& c : cases) {
    const auto result = parse_lpd_uri(c.uri);
    ASSERT_FALSE(result) << c.uri;
    EXPECT_EQ(result.error().message, c.message) << c.uri;
    // The detail repeats the offending part of the input, so it is compared separately from the
    // fixed message.
    if (c.detail != nullptr) {
      EXPECT_EQ(result.error().detail, c.detail) << c.uri;
    }
    EXPECT_EQ(result.error().kind, ErrorKind::BadAddressOrClient);
  }
}

}  // namespace
}  // namespace tolv
