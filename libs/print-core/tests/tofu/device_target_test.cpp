// Addresses typed by the user: the device target parser, the TLS host and authority rules and
// the matching of TLS mismatch issues to an authority.
#include <gtest/gtest.h>

#include "print_core/tofu/device_target.hpp"

namespace {

using namespace tolv;

struct TargetCase {
  std::string text;
  std::string host;  // empty: refused with `refusal`
  std::uint16_t port = 0;
  std::string refusal;
};

TEST(DeviceTarget, FormsPortsAndRefusals) {
  std::vector<TargetCase> cases = {
      {"printer.local", "printer.local", 631, ""},
      {"PRINTER.Local.", "printer.local", 631, ""},
      {"192.168.1.20:9100", "192.168.1.20", 9100, ""},
      {"192.168.1.20:+9100", "192.168.1.20", 9100, ""},
      {"192.168.1.20:", "", 0, "Invalid port number in address."},
      {"192.168.1.20:-1", "", 0, "Invalid port number in address."},
      {"192.168.1.20:65536", "", 0, "Invalid port number in address."},
      {"192.168.1.20:0", "", 0, "TLS port must be between 1 and 65535."},
      {"2001:db8::7", "2001:db8::7", 631, ""},
      {"[2001:db8::7]:8631", "2001:db8::7", 8631, ""},
      {"[2001:db8::7]", "2001:db8::7", 631, ""},
      {"[2001:db8::7", "", 0, "Invalid bracketed IPv6 address (missing closing ']')."},
      {"fe80::1", "", 0, "Refused to probe reserved or link-local metadata address."},
      {"[fe80::1]:631", "", 0, "Refused to probe reserved or link-local metadata address."},
      {"169.254.169.254", "", 0, "Refused to probe reserved or link-local metadata address."},
      {"ipp://169.254.169.254/ipp/print", "", 0, "Refused to probe reserved or link-local metadata address."},
      {"127.0.0.1", "127.0.0.1", 631, ""},
      {"10.0.0.5", "10.0.0.5", 631, ""},
      {"ipp://printer/ipp/print", "printer", 631, ""},
      {"ipps://printer", "printer", 631, ""},
      {"http://scanner/eSCL", "scanner", 80, ""},
      {"https://scanner", "scanner", 443, ""},
      {"socket://printer", "printer", 9100, ""},
      {"lpd://printer/queue", "printer", 515, ""},
      {"lpr://printer", "printer", 515, ""},
      {"ipp://printer:8631/ipp/print", "printer", 8631, ""},
      {"IPP://Printer/ipp/print", "printer", 631, ""},
      {"ftp://printer", "", 0, "Unsupported printer/scanner URI scheme."},
      {"ipp://", "", 0, "Printer or scanner URI is missing a host."},
      {"ipp://printer:99999/", "", 0, "Invalid printer or scanner URI."},
      {"escl://https://scanner/eSCL", "scanner", 443, ""},
      {"ESCL://HTTP://Scanner:8080", "scanner", 8080, ""},
      {"escl://scanner", "", 0, "escl:// URI must wrap an http:// or https:// address."},
      {"escl://", "", 0, "escl:// URI must wrap an http:// or https:// address."},
      {"ipp://user:secret@printer/ipp/print", "printer", 631, ""},
      {"http:/printer", "", 0, "Invalid port number in address."},
      {"prin ter", "", 0, "Invalid TLS host name or IP address."},
      {"  printer  ", "printer", 631, ""},
      {"[printer:80]", "", 0, "Invalid TLS host name (do not include port in host)."},
      {"", "", 0, "Invalid printer or scanner address."},
      {"printer\tlocal", "", 0, "Invalid printer or scanner address."},
      {"printer\n", "", 0, "Invalid printer or scanner address."},
      {std::string(513, 'a'), "", 0, "Invalid printer or scanner address."},
      {std::string(512, 'a'), "", 0, "Invalid TLS host name or IP address."},
      {std::string("printer\0x", 9), "", 0, "Invalid printer or scanner address."},
      {"\xc3\x28", "", 0, "Invalid printer or scanner address."},
      {"...", "", 0, "Invalid TLS host name or IP address."},
      // The host check sees the host as it comes out: trailing dots cut, names in ASCII.
      {"169.254.169.254.", "", 0, "Refused to probe reserved or link-local metadata address."},
      {"169.254.169.254..", "", 0, "Refused to probe reserved or link-local metadata address."},
      {"ipp://169.254.169.254../ipp/print", "", 0,
       "Refused to probe reserved or link-local metadata address."},
      {"10.0.0.5.", "10.0.0.5", 631, ""},
      {"10.0.0.5..:9100", "10.0.0.5", 9100, ""},
      {"0x7f.1..", "127.0.0.1", 631, ""},
      {"169.254.1,9.254..", "", 0, "Invalid TLS host name or IP address."},
      {"drucker-b\xC3\xBCro.local", "xn--drucker-bro-1hb.local", 631, ""},
      // Port texts by value.
      {"192.168.1.20:009100", "192.168.1.20", 9100, ""},
      {"192.168.1.20:+0000000000000631", "192.168.1.20", 631, ""},
      {"192.168.1.20:4294967927", "", 0, "Invalid port number in address."},
      {"192.168.1.20:0000065536", "", 0, "Invalid port number in address."},
      {"192.168.1.20:00000", "", 0, "TLS port must be between 1 and 65535."},
      {"[2001:db8::7]:08631", "2001:db8::7", 8631, ""},
  };
  // 241 bytes as typed, 343 in ASCII form: longer than any host name.
  std::string long_name;
  for (int i = 0; i < 17; ++i) long_name += "drucker-b\xC3\xBCro.";
  cases.push_back({long_name + "lan", "", 0, "Invalid TLS host name or IP address."});
  for (const auto& c : cases) {
    const auto parsed = parse_device_target(c.text);
    if (c.host.empty()) {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), c.refusal) << c.text;
    } else {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
      EXPECT_EQ(parsed->host, c.host) << c.text;
      EXPECT_EQ(parsed->port, c.port) << c.text;
    }
  }
  EXPECT_EQ(*parse_device_target_owned("  printer.local \t"), "printer.local");
}

TEST(TlsHost, HostPortAndAuthorityRules) {
  EXPECT_EQ(parse_tls_host_port("printer.local:631", 631).error(),
            "Invalid TLS host name (do not include port in host).");
  EXPECT_EQ(*parse_tls_host_port("[::1]", 631), "::1");
  EXPECT_EQ(*parse_tls_host_port("::1", 631), "::1");
  EXPECT_EQ(*parse_tls_host_port("  Printer.LOCAL.  ", 443), "printer.local");
  EXPECT_EQ(*parse_tls_host_port("0x7f.1", 443), "127.0.0.1");
  EXPECT_EQ(parse_tls_host_port("", 0).error(), "TLS port must be between 1 and 65535.");
  EXPECT_TRUE(parse_tls_host_port(std::string(249, 'a') + ".com", 443));
  EXPECT_EQ(parse_tls_host_port(std::string(250, 'a') + ".com", 443).error(),
            "Invalid TLS host name or IP address.");
  for (std::string bad : {"a@b", "a/b", "a?b", "a#b", "a%b", "a\tb",
                          "a\xc2\xa0"
                          "b"}) {
    EXPECT_EQ(parse_tls_host_port(bad, 443).error(), "Invalid TLS host name or IP address.") << bad;
  }
  EXPECT_EQ(parse_tls_host_port("fe80::1", 443).error(),
            "Refused to probe reserved or link-local metadata address.");

  EXPECT_EQ(*parse_tls_authority("printer.local:+443"), "printer.local:443");
  EXPECT_EQ(*parse_tls_authority(" [2001:DB8::5]:631 "), "[2001:db8::5]:631");
  EXPECT_EQ(*parse_tls_authority("2001:db8::5:631"), "[2001:db8::5]:631");
  EXPECT_EQ(parse_tls_authority("printer.local:").error(), "Invalid TLS port in authority.");
  EXPECT_EQ(parse_tls_authority("printer.local:65536").error(), "Invalid TLS port in authority.");
  EXPECT_EQ(parse_tls_authority("[::1]").error(), "Invalid TLS authority format (expected [host]:port).");
  EXPECT_EQ(parse_tls_authority("printer.local").error(),
            "Invalid TLS authority format (expected host:port).");
  EXPECT_EQ(parse_tls_authority("printer.local:0").error(), "TLS port must be between 1 and 65535.");
  EXPECT_EQ(*parse_tls_authority("printer.local:00443"), "printer.local:443");
  EXPECT_EQ(parse_tls_authority("printer.local:4294967739").error(), "Invalid TLS port in authority.");

  // The trust pin commands see the normalised host too.
  EXPECT_EQ(parse_tls_host_port("169.254.169.254..", 443).error(),
            "Refused to probe reserved or link-local metadata address.");
  EXPECT_EQ(parse_tls_authority("169.254.169.254..:443").error(),
            "Refused to probe reserved or link-local metadata address.");
  EXPECT_EQ(*parse_tls_host_port("10.0.0.5..", 443), "10.0.0.5");
  EXPECT_EQ(*parse_tls_authority("Drucker-B\xC3\xBCro.local.:443"), "xn--drucker-bro-1hb.local:443");
}

TEST(TlsIssues, MismatchIssuesOfTheAcceptedAuthorityAreDropped) {
  EXPECT_TRUE(mentions_on_target("TLS certificate changed on 10.0.0.5:443.", "10.0.0.5:443"));
  EXPECT_FALSE(mentions_on_target("TLS certificate changed on 10.0.0.5:443.", "10.0.0.5:44"));
  EXPECT_FALSE(mentions_on_target("changed on printer.local:4431", "printer.local:443"));
  EXPECT_TRUE(mentions_on_target("seen on 10.0.0.5:443x and on 10.0.0.5:443)", "10.0.0.5:443"));
  EXPECT_TRUE(mentions_on_target("changed on 10.0.0.5:443", "10.0.0.5:443"));
  std::vector<DiscoveryIssue> issues = {
      {"tls", "tofu_mismatch", "TLS certificate changed on 10.0.0.5:443. Re-verify."},
      {"tls", "tofu_mismatch", "TLS certificate changed on 10.0.0.5:4433. Re-verify."},
      {"tls", "tofu_store_error", "Could not verify TLS trust store for 10.0.0.5:443; on 10.0.0.5:443."},
      {"mdns", "timeout", "Bonjour timed out."},
  };
  drop_tofu_mismatch_issues(issues, "10.0.0.5:443", "10.0.0.5:443");
  ASSERT_EQ(issues.size(), 3u);
  EXPECT_EQ(issues[0].summary, "TLS certificate changed on 10.0.0.5:4433. Re-verify.");
  EXPECT_EQ(issues[1].kind, "tofu_store_error");
}

}  // namespace
