#include <gtest/gtest.h>

#include "print_core/ipp_client/http_exchange.hpp"

namespace tolv {
namespace {

TEST(ValidateIppPrinterUri, TransportUrls) {
  struct Case {
    std::string_view uri;
    std::string_view transport;
  };
  const Case cases[] = {
      {"ipp://printer.local/ipp/print", "http://printer.local:631/ipp/print"},
      {"ipps://printer.local:8443/ipp", "https://printer.local:8443/ipp"},
      {"Ipp://Printer.Local", "http://printer.local:631/"},
      {"ipp://printer.local", "http://printer.local:631/"},
      {" \tIPPS://10.0.0.7/ipp/print\n", "https://10.0.0.7:631/ipp/print"},
      {"ipps://host:443/ipp/print", "https://host/ipp/print"},
      {"ipp://host:631/ipp/print", "http://host:631/ipp/print"},
      {"http://host", "http://host/"},
      {"https://host:8443/x?y=1", "https://host:8443/x?y=1"},
      {"ipp://alice:secret@10.0.0.5/ipp/print", "http://10.0.0.5:631/ipp/print"},
      {"ipps://alice@[2001:db8::5]/ipp", "https://[2001:db8::5]:631/ipp"},
      {"ipp://192.168.1.20:1/", "http://192.168.1.20:1/"},
      {"ipp://127.0.0.1:65535/", "http://127.0.0.1:65535/"},
      // One reading of the URI decides the host: a backslash before "@" belongs to the user
      // information of an ipp URI, whichever host comes first; in the path it is kept.
      {"ipp://printer-a.test\\@printer-b.test/ipp/print", "http://printer-b.test:631/ipp/print"},
      {"ipps://printer-b.test\\@printer-a.test/ipp/print", "https://printer-a.test:631/ipp/print"},
      {"ipp://host/ipp\\print", "http://host:631/ipp%5Cprint"},
      {"ipp://host:80/", "http://host/"},
      {"ipp://0x7f.1/", "http://127.0.0.1:631/"},
      {"ipp://[2001:db8::5]?q", "http://[2001:db8::5]:631/?q"},
      // Names outside ASCII reach the printer under their ASCII form.
      {"ipp://B\xC3\xBC"
       "cher.de/ipp/print",
       "http://xn--bcher-kva.de:631/ipp/print"},
      {"ipps://XN--BCHER-KVA.de/ipp", "https://xn--bcher-kva.de:631/ipp"},
  };
  for (const Case& c : cases) {
    auto transport = validate_ipp_printer_uri(c.uri);
    ASSERT_TRUE(transport.has_value()) << c.uri << ": " << transport.error().detail;
    EXPECT_EQ(*transport, c.transport) << c.uri;
  }
}

TEST(ValidateIppPrinterUri, Refusals) {
  struct Case {
    std::string_view uri;
    std::string_view message;
    std::string_view detail_start;
  };
  const Case cases[] = {
      {"socket://10.0.0.5:9100", "Invalid printer address.",
       "unsupported IPP scheme in socket://10.0.0.5:9100"},
      {"lpd://bob:pw@10.0.0.5/q", "Invalid printer address.", "unsupported IPP scheme in lpd://10.0.0.5/q"},
      {"ipp://printer:70000/", "Invalid printer address.", "invalid IPP URL: "},
      // A port that only an http reading would find ("\\" ending the authority) is no port.
      {"ipps://printer.local:8443\\ipp", "Invalid printer address.", "invalid IPP URL: invalid port number"},
      {"ipp:///ipp/print", "Invalid printer address.", "invalid IPP URL: "},
      {"ipp://169.254.169.254/ipp/print", "Refused to connect to a reserved or forbidden IP address.",
       "forbidden IPv4 literal 169.254.169.254"},
      {"ipps://[ff02::1]/ipp", "Refused to connect to a reserved or forbidden IP address.",
       "forbidden IPv6 literal ff02::1"},
      {"https://0.0.0.0/", "Refused to connect to a reserved or forbidden IP address.",
       "forbidden IPv4 literal 0.0.0.0"},
      {"https://printer:0/", "Printer port must be between 1 and 65535.", "IPP port 0"},
      {"ipp://printer:0/", "Printer port must be between 1 and 65535.", "IPP port 0"},
  };
  for (const Case& c : cases) {
    auto transport = validate_ipp_printer_uri(c.uri);
    ASSERT_FALSE(transport.has_value()) << c.uri;
    EXPECT_EQ(transport.error().message, c.message) << c.uri;
    EXPECT_TRUE(transport.error().detail.starts_with(c.detail_start))
        << c.uri << ": " << transport.error().detail;
    EXPECT_EQ(transport.error().kind, ErrorKind::BadAddressOrClient) << c.uri;
    EXPECT_TRUE(transport.error().before_effect) << c.uri;
  }
}

TEST(BuildIppHttpClient, RefusesWhatValidationRefuses) {
  auto client = new_ipp_http_client("socket://10.0.0.5:9100", std::chrono::seconds(5));
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().message, "Invalid printer address.");
  EXPECT_TRUE(new_ipp_probe_client("ipps://printer.local/ipp/print", std::chrono::seconds(5)).has_value());
}

}  // namespace
}  // namespace tolv
