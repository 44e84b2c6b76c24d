#include <gtest/gtest.h>

#include "print_core/uri/device_uri_key.hpp"

namespace tolv {
namespace {

TEST(NormalizeDeviceUri, Keys) {
  const struct {
    const char* input;
    const char* key;
  } cases[] = {
      {"  IPP://PRN7.Local.:631/ipp/print/ \t", "ipp://prn7.local/ipp/print"},
      {"lpr://10.0.0.7:515/Queue1", "lpd://10.0.0.7/Queue1"},
      {"socket://10.0.0.7:9100", "socket://10.0.0.7/"},
      {"socket://10.0.0.7:9101", "socket://10.0.0.7:9101/"},
      {"ipps://10.0.0.7:443/ipp/print", "ipps://10.0.0.7:443/ipp/print"},
      {"ipps://10.0.0.7:631/ipp/print", "ipps://10.0.0.7/ipp/print"},
      {"https://10.0.0.7:443/eSCL/", "https://10.0.0.7/eSCL"},
      {"escl://http://alice@10.0.0.9:8080/eSCL", "http://10.0.0.9:8080/eSCL"},
      {"http://HOST/a%7eb%2fc%3f?x=1#top", "http://host/a~b%2Fc%3F"},
      {"ipp://10.0.0.7/%41bc%20d", "ipp://10.0.0.7/Abc%20d"},
      {"ipp://[FE80::1]:631/ipp", "ipp://[fe80::1]/ipp"},
      {"ipp://10.0.0.7", "ipp://10.0.0.7/"},
      {"ipp://10.0.0.7//", "ipp://10.0.0.7/"},
      {"system://print/Office_Printer?x=1", "system://print/Office_Printer"},
      {"SYSTEM://Print:99/Q/", "system://print/Q"},
      {"system:Q", "system:///Q"},
      {"system://", "system://"},
      {"scanimage:airscan:e0:Office MFP", "scanimage:airscan:e0:Office MFP"},
      {"Not A URI", "not a uri"},
      {"", ""},
      {" \n\t\xE2\x80\x83", ""},
      // Escapes that are not followed by two hex digits stay; a lone "%" too.
      {"ipp://h/a%2x%", "ipp://h/a%2x%"},
      {"ipp://h/%7e%7E%2f", "ipp://h/~~%2F"},
      // Credentials never reach a key, parsed or not.
      {"ipp://bob:pw@10.0.0.7:631/ipp/print", "ipp://10.0.0.7/ipp/print"},
      {"IPP://bob:Secret@Printer:99999/x", "ipp://printer:99999/x"},
      {"scanimage:pixma:bob:pw@Host", "scanimage:pixma:Host"},
      {"ipp:///queue", "ipp:///queue"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_device_uri(c.input), c.key) << c.input;
  }
}

TEST(NormalizeDeviceUri, OneEndpointOneKey) {
  const char* spellings[] = {
      "ipp://printer.local/ipp/print",        "IPP://PRINTER.LOCAL:631/ipp/print/",
      "ipp://printer.local.:631/ipp/print",   " ipp://u:p@Printer.Local/ipp/print ",
      "escl://ipp://printer.local/ipp/print",
  };
  for (const char* s : spellings) EXPECT_EQ(normalize_device_uri(s), "ipp://printer.local/ipp/print") << s;
  EXPECT_NE(normalize_device_uri("ipp://h/ipp/Print"), normalize_device_uri("ipp://h/ipp/print"));
  EXPECT_NE(normalize_device_uri("ipps://h/ipp"), normalize_device_uri("ipp://h/ipp"));
}

TEST(NormalizeDeviceUri, InternationalHostsHaveOneKey) {
  const char* spellings[] = {
      "ipp://B\xC3\xBC"
      "cher.de/ipp/print",
      "ipp://b%C3%BCcher.DE.:631/ipp/print",
      "ipp://xn--bcher-kva.de/ipp/print",
      "IPP://XN--BCHER-KVA.DE/ipp/print/",
      "ipp://u:p@B\xC3\x9C"
      "CHER.de/ipp/print",
  };
  for (const char* s : spellings) EXPECT_EQ(normalize_device_uri(s), "ipp://xn--bcher-kva.de/ipp/print") << s;
  EXPECT_EQ(normalize_device_uri("http://B\xC3\xBC"
                                 "cher.de:8080/eSCL"),
            "http://xn--bcher-kva.de:8080/eSCL");
  // Hosts that are not valid domains keep their written form.
  EXPECT_EQ(normalize_device_uri("ipp://Printer%20One/x"), "ipp://printer%20one/x");
}

TEST(RouteKey, JoinsDisplayNameAndKey) {
  EXPECT_EQ(route_key("Ipp", "IPP://192.168.1.20:631/ipp/print/"), "Ipp|ipp://192.168.1.20/ipp/print");
  EXPECT_EQ(route_key(ExecutionAdapter::Lpd, "lpr://h/q"), "Lpd|lpd://h/q");
  EXPECT_EQ(route_key(ExecutionAdapter::SystemPrint, "system://print/Q/"), "SystemPrint|system://print/Q");
}

TEST(NormalizeUuidUrn, Forms) {
  const struct {
    const char* input;
    std::optional<std::string> result;
  } cases[] = {
      {"  URN:UUID:ABC-1 ", "abc-1"},
      {"urn:uuid:uuid:x", "x"},
      {"uuid:urn:uuid:x", std::nullopt},
      {"urn:uuid:", std::nullopt},
      {"uuid:a b", std::nullopt},
      {"a;b", std::nullopt},
      {"", std::nullopt},
      {"urn:uuid: uuid: 4509A320-00A0-008F", "4509a320-00a0-008f"},
      {"E3248000-80CE-11DB-8000-30055C773BCF", "e3248000-80ce-11db-8000-30055c773bcf"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_uuid_urn(c.input), c.result) << c.input;
}

TEST(NormalizeDnssdUri, ServiceReferences) {
  const auto ref = normalize_dnssd_uri("dnssd://Office%20Printer._ipp._tcp.local./?uuid=URN:UUID:ABC-1");
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->instance, "office printer");
  EXPECT_EQ(ref->service_name, "office printer._ipp._tcp.local");
  EXPECT_EQ(ref->uuid, "abc-1");

  EXPECT_FALSE(normalize_dnssd_uri("DNSSD://Office%20Printer._ipp._tcp.local./"));
  EXPECT_FALSE(normalize_dnssd_uri("mdns:///"));
  EXPECT_FALSE(normalize_dnssd_uri("ipp://printer/"));
  EXPECT_FALSE(normalize_dnssd_uri("dnssd://%FF._ipp._tcp/"));  // not UTF-8
  EXPECT_FALSE(normalize_dnssd_uri("dnssd://.../"));

  const auto last_wins = normalize_dnssd_uri("mdns://Scan._uscan._tcp.local?uuid=a&uuid=b;c");
  ASSERT_TRUE(last_wins);
  EXPECT_EQ(last_wins->instance, "scan");
  EXPECT_EQ(last_wins->uuid, std::nullopt);

  const auto params = normalize_dnssd_uri("dnssd://Name?flag&other=1&UUID=uuid%3Ax-1&junk");
  ASSERT_TRUE(params);
  EXPECT_EQ(params->instance, "name");
  EXPECT_EQ(params->service_name, "name");
  EXPECT_EQ(params->uuid, "x-1");
}

TEST(DefaultPortForScheme, Table) {
  EXPECT_EQ(default_port_for_scheme("ipp"), 631);
  EXPECT_EQ(default_port_for_scheme("ipps"), 631);
  EXPECT_EQ(default_port_for_scheme("http"), 80);
  EXPECT_EQ(default_port_for_scheme("https"), 443);
  EXPECT_EQ(default_port_for_scheme("socket"), 9100);
  EXPECT_EQ(default_port_for_scheme("lpd"), 515);
  EXPECT_EQ(default_port_for_scheme("lpr"), 515);
  EXPECT_EQ(default_port_for_scheme("IPP"), std::nullopt);
  EXPECT_EQ(default_port_for_scheme("escl"), std::nullopt);
}

}  // namespace
}  // namespace tolv
