#include "print_core/discovery/mdns_records.hpp"

#include <gtest/gtest.h>

#include "print_core/discovery/mdns_cache.hpp"

namespace tolv {
namespace {

namespace ip = boost::asio::ip;

ResolvedService service(std::string type, std::vector<std::string> txt, std::vector<std::string> addresses,
                        std::uint16_t port = 631) {
  ResolvedService s;
  s.service_type = std::move(type);
  s.full_name = "Office Printer." + s.service_type;
  for (const auto& a : addresses) s.addresses.push_back(ip::make_address(a));
  s.port = port;
  s.txt = TxtRecord(txt);
  return s;
}

TEST(TxtRecord, Rules) {
  const TxtRecord txt(
      {"txtvers=1", "UUID=abc", "uuid=second", "Color", "note=", "=novalue", "", "bad=\xC3", "ty=A=B"});
  EXPECT_EQ(txt.get("uuid"), "abc");
  EXPECT_EQ(txt.get("UuId"), "abc");
  EXPECT_EQ(txt.get("color"), "");
  EXPECT_EQ(txt.get("note"), "");
  EXPECT_EQ(txt.get("bad"), "");
  EXPECT_EQ(txt.get("ty"), "A=B");
  EXPECT_FALSE(txt.get("rp"));
  EXPECT_FALSE(txt.get(""));
}

TEST(SanitizeResourcePath, AcceptsAndRefuses) {
  const struct {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"/ipp/print", "ipp/print"},
      {"  /ipp/print \t", "ipp/print"},
      {"///", ""},
      {"", ""},
      {"eSCL", "eSCL"},
      {"a%20b", "a%20b"},
      {"ipp/../admin", std::nullopt},
      {"print?x=1", std::nullopt},
      {"queue#1", std::nullopt},
      {"a..b", std::nullopt},
      {"ipp/ print", std::nullopt},
      {"ipp/\x7Fprint", std::nullopt},
      {"ipp/\xC2\x85x", std::nullopt},
      {"ipp\xE3\x80\x80x", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_resource_path(c.in), c.out) << c.in;
  }
}

TEST(MdnsServiceFrom, AddressPathModelAndUuid) {
  auto s = mdns_service_from(service("_ipp._tcp.local.",
                                     {"rp=/ipp/print", "ty=(Model 400 Series)", "UUID=URN:UUID:ABC-D"},
                                     {"fd12::3", "192.168.1.20", "8.8.8.8"}));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->host, "192.168.1.20");
  EXPECT_EQ(s->resource_path, "ipp/print");
  EXPECT_EQ(s->make_and_model, "Model 400 Series");
  EXPECT_EQ(s->device_uuid, "abc-d");
  EXPECT_EQ(s->instance_name, "Office Printer._ipp._tcp.local");
  EXPECT_EQ(mdns_service_key(*s), "_ipp._tcp.local.|192.168.1.20:631|ipp/print");

  EXPECT_EQ(mdns_service_from(service("_ipp._tcp.local.", {}, {"fd12::3", "8.8.8.8"}))->host, "fd12::3");
  EXPECT_FALSE(mdns_service_from(service("_ipp._tcp.local.", {}, {"fe80::1", "8.8.8.8"})));
  EXPECT_FALSE(mdns_service_from(service("_ipp._tcp.local.", {}, {"10.0.0.1"}, 0)));
  EXPECT_FALSE(mdns_service_from(service("_ipp._tcp.local.", {"rp=ipp/../x"}, {"10.0.0.1"})));

  // Which key gives the path, by type.
  EXPECT_EQ(
      mdns_service_from(service("_ipp._tcp.local.", {"rp=///", "rs=eSCL"}, {"10.0.0.1"}))->resource_path,
      "eSCL");
  EXPECT_EQ(mdns_service_from(service("_ipp._tcp.local.", {}, {"10.0.0.1"}))->resource_path, "");
  EXPECT_EQ(mdns_service_from(service("_uscan._tcp.local.", {"rp=ipp/print", "rs=eSCL"}, {"10.0.0.1"}))
                ->resource_path,
            "eSCL");
  EXPECT_EQ(mdns_service_from(service("_scanner._tcp.local.", {"rp=ipp/print", "rs=scan"}, {"10.0.0.1"}))
                ->resource_path,
            "scan");

  // Make and model: "ty", else "product"; a present but empty "ty" wins.
  EXPECT_EQ(mdns_service_from(service("_ipp._tcp.local.", {"product=(Color Laser 500)"}, {"10.0.0.1"}))
                ->make_and_model,
            "Color Laser 500");
  EXPECT_EQ(
      mdns_service_from(service("_ipp._tcp.local.", {"ty=", "product=P"}, {"10.0.0.1"}))->make_and_model, "");
  EXPECT_FALSE(mdns_service_from(service("_ipp._tcp.local.", {"UUID=a;b"}, {"10.0.0.1"}))->device_uuid);
}

dns::Name name(std::string_view text) { return *dns::name_from_text(text); }

dns::Message response(std::vector<dns::Record> answers) {
  dns::Message m;
  m.flags = 0x8400;
  m.answers = std::move(answers);
  return m;
}

TEST(MdnsCache, ResolvesAcrossMessagesAndReportsChanges) {
  MdnsCache cache;
  ASSERT_TRUE(cache.browse("_ipp._tcp.local."));
  ASSERT_TRUE(cache.browse("_uscan._tcp.local."));
  EXPECT_EQ(cache.questions().size(), 2u);

  dns::Record ptr{name("_ipp._tcp.local"), dns::kTypePtr};
  ptr.ttl = 4500;
  ptr.ptr = name("Lab Printer._ipp._tcp.local");
  EXPECT_TRUE(cache.feed(response({ptr})).empty());
  // SRV and TXT are asked for now.
  EXPECT_EQ(cache.questions().size(), 4u);

  dns::Record srv{ptr.ptr, dns::kTypeSrv};
  srv.ttl = 120;
  srv.srv = dns::Srv{0, 0, 631, name("lab-printer.local")};
  dns::Record txt{ptr.ptr, dns::kTypeTxt};
  txt.ttl = 4500;
  txt.txt = {"rp=ipp/print"};
  EXPECT_TRUE(cache.feed(response({srv, txt})).empty());
  EXPECT_EQ(cache.questions().size(), 4u);  // two PTR, A and AAAA of the target

  dns::Record a{name("LAB-PRINTER.local"), dns::kTypeA};
  a.ttl = 120;
  a.a = std::array<std::uint8_t, 4>{10, 231, 0, 20};
  auto resolved = cache.feed(response({a}));
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0].full_name, "Lab Printer._ipp._tcp.local.");
  EXPECT_EQ(resolved[0].service_type, "_ipp._tcp.local.");
  EXPECT_EQ(resolved[0].port, 631);
  EXPECT_EQ(resolved[0].addresses, std::vector<boost::asio::ip::address>{ip::make_address("10.231.0.20")});
  EXPECT_EQ(cache.known_answers().size(), 1u);

  // The same records again report nothing; a new address reports the instance again.
  EXPECT_TRUE(cache.feed(response({ptr, srv, txt, a})).empty());
  a.a = std::array<std::uint8_t, 4>{10, 231, 0, 21};
  EXPECT_EQ(cache.feed(response({a})).size(), 1u);

  // Queries, goodbyes and types not browsed add nothing.
  dns::Message query = response({ptr});
  query.flags = 0;
  EXPECT_TRUE(cache.feed(query).empty());
  dns::Record other{name("_http._tcp.local"), dns::kTypePtr};
  other.ttl = 10;
  other.ptr = name("Web._http._tcp.local");
  dns::Record misfiled{name("_ipp._tcp.local"), dns::kTypePtr};
  misfiled.ttl = 10;
  misfiled.ptr = name("Elsewhere._uscan._tcp.local");
  cache.feed(response({other, misfiled}));
  EXPECT_EQ(cache.instance_count(), 1u);
}

// Many instances on one SRV target and a flood of addresses for that target: the host keeps a
// device's handful of addresses, and once it is full a datagram re-reports nothing.
TEST(MdnsCache, AddressesPerHostAreCappedAndAFullHostReportsNothing) {
  MdnsCache cache;
  ASSERT_TRUE(cache.browse("_ipp._tcp.local."));
  constexpr std::size_t kInstances = 60;
  std::vector<dns::Record> records;
  for (std::size_t i = 0; i < kInstances; ++i) {
    dns::Record srv{name("Printer " + std::to_string(i) + "._ipp._tcp.local"), dns::kTypeSrv};
    srv.ttl = 120;
    srv.srv = dns::Srv{0, 0, 631, name("shared.local")};
    dns::Record txt{srv.name, dns::kTypeTxt};
    txt.ttl = 4500;
    txt.txt = {"rp=ipp/print"};
    records.push_back(std::move(srv));
    records.push_back(std::move(txt));
  }
  EXPECT_TRUE(cache.feed(response(records)).empty());

  std::size_t reported = 0;
  std::size_t reported_after_full = 0;
  for (std::size_t datagram = 0; datagram < 40; ++datagram) {
    std::vector<dns::Record> addresses;
    for (std::size_t k = 0; k < 20; ++k) {
      dns::Record a{name("shared.local"), dns::kTypeA};
      a.ttl = 120;
      const std::size_t n = datagram * 20 + k;
      a.a = std::array<std::uint8_t, 4>{10, 1, static_cast<std::uint8_t>(n / 250), static_cast<std::uint8_t>(n % 250)};
      addresses.push_back(std::move(a));
    }
    const auto changed = cache.feed(response(addresses));
    for (const auto& service : changed) {
      EXPECT_LE(service.addresses.size(), MdnsCache::kMaxAddressesPerHost);
    }
    reported += changed.size();
    if (datagram > 0) reported_after_full += changed.size();
  }
  EXPECT_EQ(reported, kInstances);  // each instance once, with the first datagram's addresses
  EXPECT_EQ(reported_after_full, 0u);
}

}  // namespace
}  // namespace tolv
