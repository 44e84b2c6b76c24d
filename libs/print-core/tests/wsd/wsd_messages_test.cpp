/*
 * Covers both directions of WS-Discovery: the Probe and Get envelopes that are sent, and the
 * ProbeMatches and metadata replies that are read. Replies come from captured device files or from
 * small builders that wrap inner XML in an envelope, and reach the parsers as raw bytes. The
 * parsers report no error: a fault ends the reading but keeps what was complete before it, while a
 * document type that declares something yields nothing. A separate rule then decides, from the
 * sender's address, whether a reported address may be used.
 */
#include "print_core/wsd/wsd_messages.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tolv {
namespace {

// The span only points into the given text, so that text must outlive it. A temporary string works
// as a direct argument, as in parse_probe_matches(bytes(envelope(body))), because it lives until
// the full expression ends; storing the span would leave it dangling.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A file that cannot be opened gives an empty string, so a wrong data folder shows up as failed
// checks on the parsed values and not as a file error.
std::string read_data(const std::string& name) {
  std::ifstream in(std::filesystem::path(TOLV_TEST_DATA_DIR) / "wsd" / name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The search resumes one character after each hit, so overlapping hits count: "aa" occurs twice in
// "aaa". The tests compare with 1 to show that an element is there and not repeated.
std::size_t count(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

// One ProbeMatch in the shape devices send, with the given inner elements.
std::string match(std::string_view inner) {
  return "<d:ProbeMatch>" + std::string(inner) + "</d:ProbeMatch>";
}
// The body may use the prefixes d and a, which are declared here on the root element.
std::string envelope(std::string_view body) {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"urn:s\" xmlns:d=\"urn:d\" xmlns:a=\"urn:a\"><s:Body>"
         "<d:ProbeMatches>" +
         std::string(body) + "</d:ProbeMatches></s:Body></s:Envelope>";
}

TEST(WsdProbe, EnvelopeShapeAndLength) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string probe = build_wsd_probe(id, "wsdp:Device");
  EXPECT_EQ(count(probe, "<wsa:MessageID>urn:uuid:" + id + "</wsa:MessageID>"), 1u);
  EXPECT_EQ(count(probe, "<wsd:Types>wsdp:Device</wsd:Types>"), 1u);
  EXPECT_EQ(probe.find('\n'), std::string::npos);
  // 712 bytes is the frame without id and type, and the other sizes add only those two. With the
  // 36-character id, the 20 characters of "wprt:PrintDeviceType" give 768, the 19 of
  // "wscn:ScanDeviceType" give 767 and the 11 of "wsdp:Device" give 759. Any change to the
  // envelope's fixed text moves all four numbers.
  EXPECT_EQ(build_wsd_probe("", "").size(), 712u);
  EXPECT_EQ(build_wsd_probe(id, "wprt:PrintDeviceType").size(), 768u);
  EXPECT_EQ(build_wsd_probe(id, "wscn:ScanDeviceType").size(), 767u);
  EXPECT_EQ(probe.size(), 759u);
  // Our own reader sees a probe as no match: it has no ProbeMatch element.
  EXPECT_TRUE(parse_probe_matches(bytes(probe)).empty());
}

TEST(WsdTransferGet, EnvelopeEscapesTheAddress) {
  // The address holds both "&" and "'", which would otherwise break the XML or change the address
  // that the device reads.
  const std::string get = build_wsd_transfer_get("http://10.0.0.2:5357/x?a=1&b='2'", "m-1");
  EXPECT_NE(get.find("<wsa:To>http://10.0.0.2:5357/x?a=1&amp;b=&apos;2&apos;</wsa:To>"), std::string::npos);
  EXPECT_NE(get.find("<wsa:MessageID>urn:uuid:m-1</wsa:MessageID>"), std::string::npos);
  EXPECT_NE(get.find("http://schemas.xmlsoap.org/ws/2004/09/transfer/Get"), std::string::npos);
  EXPECT_NE(get.find("<soap:Body/></soap:Envelope>"), std::string::npos);
  EXPECT_EQ(get.find('\n'), std::string::npos);
}

TEST(WsdProbeMatches, RealDeviceReply) {
  const auto matches = parse_probe_matches(bytes(read_data("kyocera-ecosys-m2040dn-probematches.xml")));
  ASSERT_EQ(matches.size(), 1u);
  // This device uses the prefixes devprof, scan and print where the made-up cases use wsdp, wscn
  // and wprt. Both flags are still set, so the types are recognised by the name after the colon
  // and not by the prefix.
  EXPECT_EQ(matches[0].types, "devprof:Device scan:ScanDeviceType print:PrintDeviceType");
  EXPECT_EQ(matches[0].xaddrs,
            (std::vector<std::string>{"http://192.168.1.102:5358/DeviceService/",
                                      "http://[fe80::217:c8ff:fe7b:6a91]:5358/DeviceService/"}));
  EXPECT_EQ(matches[0].endpoint_uuid, "4509a320-00a0-008f-00b6-002507510eca");
  EXPECT_TRUE(matches[0].is_printer);
  EXPECT_TRUE(matches[0].is_scanner);
  // Only the IPv4 address is private and equal to the sender.
  EXPECT_TRUE(is_wsd_transport_url(matches[0].xaddrs[0], "192.168.1.102"));
  EXPECT_FALSE(is_wsd_transport_url(matches[0].xaddrs[1], "fe80::217:c8ff:fe7b:6a91"));
}

// A match is kept only if it has a known type and at least one http or https address. A plain
// Device counts as known but sets neither flag. Several Types elements add up, while CDATA is not
// read as text. A bad entity or bad UTF-8 empties only the text it stands in: in the last row the
// printer type is lost, but the second Types element still keeps the match.
TEST(WsdProbeMatches, Cases) {
  const std::string x = "<d:XAddrs>http://10.0.0.2:5357/a</d:XAddrs>";
  const struct {
    const char* name;
    std::string body;
    std::size_t matches;
    bool printer;
    bool scanner;
  } cases[] = {
      {"printer", match("<d:Types>wprt:PrintDeviceType wsdp:Device</d:Types>" + x), 1, true, false},
      {"scanner", match("<d:Types>wscn:ScanDeviceType</d:Types>" + x), 1, false, true},
      {"generic device", match("<d:Types>wsdp:Device</d:Types>" + x), 1, false, false},
      {"unknown type", match("<d:Types>foo:Thing</d:Types>" + x), 0, false, false},
      {"no xaddrs", match("<d:Types>wprt:PrintDeviceType</d:Types>"), 0, false, false},
      {"only non-http xaddrs",
       match("<d:Types>wprt:PrintDeviceType</d:Types><d:XAddrs>soap.udp://x ftp://y</d:XAddrs>"), 0, false,
       false},
      {"no types", match(x), 0, false, false},
      {"two types elements",
       match("<d:Types>wsdp:Device</d:Types><d:Types>wscn:ScanDeviceType</d:Types>" + x), 1, false, true},
      {"unprefixed names",
       "<ProbeMatch><Types>PrintDeviceType</Types><XAddrs>http://10.0.0.2/</XAddrs></ProbeMatch>", 1, true,
       false},
      {"types as CDATA", match("<d:Types><![CDATA[wprt:PrintDeviceType]]></d:Types>" + x), 0, false, false},
      {"two matches",
       match("<d:Types>wprt:PrintDeviceType</d:Types>" + x) +
           match("<d:Types>wscn:ScanDeviceType</d:Types>" + x),
       2, true, false},
      {"second match cut off",
       match("<d:Types>wprt:PrintDeviceType</d:Types>" + x) + "<d:ProbeMatch><d:Types>wscn:Scan", 1, true,
       false},
      {"self-closed types", match("<d:Types/>" + x), 0, false, false},
      {"unresolvable entity in types", match("<d:Types>wprt:PrintDeviceType &bogus;</d:Types>" + x), 0, false,
       false},
      {"invalid UTF-8 in types",
       match("<d:Types>wprt:PrintDeviceType \xC3</d:Types><d:Types>wsdp:Device</d:Types>" + x), 1, false,
       false},
  };
  for (const auto& c : cases) {
    const auto matches = parse_probe_matches(bytes(envelope(c.body)));
    // Fatal, because matches[0] is read next. Where two matches are expected, only the flags of
    // the first are compared.
    ASSERT_EQ(matches.size(), c.matches) << c.name;
    if (c.matches > 0) {
      EXPECT_EQ(matches[0].is_printer, c.printer) << c.name;
      EXPECT_EQ(matches[0].is_scanner, c.scanner) << c.name;
    }
  }
}

TEST(WsdProbeMatches, XAddrsAndEndpoint) {
  const auto matches = parse_probe_matches(bytes(envelope(match(
      "<a:EndpointReference><a:Address>http://10.0.0.2/not-a-uuid</a:Address>"
      "<a:Address>URN:UUID:ABCDEF01-0000-4000-8000-00000000000A</a:Address>"
      "<a:Address>urn:uuid:ignored</a:Address></a:EndpointReference>"
      "<d:Types>wprt:PrintDeviceType</d:Types>"
      "<d:XAddrs> http://10.0.0.2:5357/a\thttps://10.0.0.2/b HTTP://10.0.0.2/c \xE2\x80\x83http://10.0.0.2/d"
      "</d:XAddrs>"))));
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].endpoint_uuid, "abcdef01-0000-4000-8000-00000000000a");
  EXPECT_EQ(matches[0].xaddrs,
            (std::vector<std::string>{"http://10.0.0.2:5357/a", "https://10.0.0.2/b", "http://10.0.0.2/d"}));
}

// The expected count depends on where the fault lies: a match that was complete before it is kept,
// and input that is refused from the start gives none. Cutting 20 bytes off the envelope removes
// "</s:Envelope>" and part of "</s:Body>", so the match itself is still whole. The NUL row passes
// its length explicitly, because a string built from the bare literal would end at the NUL.
TEST(WsdProbeMatches, MalformedDatagramsAreRefusedWithoutHarm) {
  const std::string good =
      match("<d:Types>wprt:PrintDeviceType</d:Types><d:XAddrs>http://10.0.0.2/</d:XAddrs>");
  std::string deep = envelope(good);
  // 20000 elements are opened and never closed; a reader that recursed once per level could run
  // out of stack here.
  for (int i = 0; i < 20000; ++i) deep += "<x>";
  const struct {
    const char* name;
    std::string datagram;
    std::size_t matches;
  } cases[] = {
      {"empty", "", 0},
      {"not xml", "\x01\x02garbage<<<", 0},
      {"truncated after a match", envelope(good).substr(0, envelope(good).size() - 20), 1},
      {"mismatched end tag", "<s:Envelope><d:ProbeMatches>" + good + "</d:Wrong></s:Envelope>", 1},
      {"entity bomb",
       "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
       "\"&a;&a;&a;&a;&a;&a;&a;\">]>" +
           envelope(good),
       0},
      {"external entity",
       "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><x>&e;</x>", 0},
      {"deep nesting after a match", deep, 1},
      {"NUL inside", envelope(good) + std::string("\0<x>", 4), 1},
      {"UTF-16 declared", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + envelope(good), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_probe_matches(bytes(c.datagram)).size(), c.matches) << c.name;
  }
}

TEST(WsdTransportUrl, Rule) {
  const struct {
    const char* url;
    const char* responder;
    bool ok;
  } cases[] = {
      {"http://192.168.1.20:5357/x", "192.168.1.20", true},
      {"http://192.168.1.20:5357/x", "192.168.1.21", false},
      {"http://printer.local:5357/x", "192.168.1.20", false},
      {"http://8.8.8.8/x", "8.8.8.8", false},
      {"http://[fd12::20]:5357/x", "fd12::20", true},
      {"http://[fd12::20]:5357/x", "[fd12::20]", true},
      {"http://192.168.1.20/x", "::ffff:192.168.1.20", false},
      {"https://10.1.2.3/", "10.1.2.3", true},
      {"ftp://10.1.2.3/", "10.1.2.3", false},
      {"http://172.32.0.1/", "172.32.0.1", false},
      {"http://[fe80::1]/", "fe80::1", false},
      {"http://[fd00:ec2::254]/", "fd00:ec2::254", false},
      {"not a url", "10.1.2.3", false},
      {"http://10.1.2.3/", "not an address", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_wsd_transport_url(c.url, c.responder), c.ok) << c.url << " from " << c.responder;
  }
}

TEST(WsdMetadata, RealDeviceReply) {
  const auto metadata =
      parse_wsd_metadata(bytes(read_data("kyocera-ecosys-m2040dn-getresponse-metadata.xml")));
  EXPECT_EQ(metadata.friendly_name, "Kyocera:ECOSYS M2040dn:KM7B6A91");
  EXPECT_EQ(metadata.manufacturer, "Kyocera");
  EXPECT_EQ(metadata.model_name, "ECOSYS M2040dn");
  EXPECT_EQ(metadata.serial_number, "VCF9192281");
  // The scanner elements reply names none of the four.
  EXPECT_EQ(parse_wsd_metadata(bytes(read_data("kyocera-ecosys-m2040dn-getscannerelements.xml"))),
            WsdMetadata{});
}

TEST(WsdMetadata, FirstNonEmptyWinsAndFaultsKeepWhatWasRead) {
  // The first FriendlyName holds only white space and so does not count, which lets the prefixed
  // second one win over the third. Element names are matched without prefix, in any case and at
  // any depth, and CDATA text leaves the serial number unset.
  auto m = parse_wsd_metadata(bytes(
      "<r><FriendlyName xml:lang=\"de\">  </FriendlyName><x:FriendlyName>First &amp; best</x:FriendlyName>"
      "<FriendlyName>Second</FriendlyName><Deep><Deeper><MODELNAME>M1</MODELNAME></Deeper></Deep>"
      "<SerialNumber><![CDATA[hidden]]></SerialNumber></r>"));
  EXPECT_EQ(m.friendly_name, "First & best");
  EXPECT_EQ(m.model_name, "M1");
  EXPECT_FALSE(m.serial_number);
  // A value is taken only once its element is closed: the Manufacturer is complete, but the
  // ModelName ends with the input and stays unset.
  m = parse_wsd_metadata(bytes("<r><Manufacturer>Maker</Manufacturer><ModelName>cut"));
  EXPECT_EQ(m.manufacturer, "Maker");
  EXPECT_FALSE(m.model_name);
  EXPECT_EQ(parse_wsd_metadata(bytes("")), WsdMetadata{});
}

// A document type declaration is ignored when it declares nothing; one that declares anything
// is refused, so that no entity of the device's is ever expanded.
TEST(WsdMetadata, DoctypeThatDeclaresNothingIsIgnored) {
  const std::string body = "<Envelope><FriendlyName>Office</FriendlyName><ModelName>M</ModelName></Envelope>";
  // Only white space may stand between the square brackets, so even a comment or a parameter
  // reference there refuses the document. In the third row a quoted identifier contains ">", so
  // the end of the declaration must not be looked for inside quotes.
  const struct {
    const char* doctype;
    bool read;
  } cases[] = {
      {"<!DOCTYPE Envelope>", true},
      {"<!DOCTYPE soap:Envelope SYSTEM \"http://10.0.0.2/e.dtd\">", true},
      {"<!DOCTYPE Envelope PUBLIC \"-//Maker//Envelope\" 'e>.dtd' [ \r\n ]>", true},
      {"<!DOCTYPE Envelope []>", true},
      {"<!DOCTYPE Envelope [<!ENTITY n \"Evil\">]>", false},
      {"<!DOCTYPE Envelope [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>", false},
      {"<!DOCTYPE Envelope [<!ELEMENT Envelope ANY>]>", false},
      {"<!DOCTYPE Envelope [<!-- nothing -->]>", false},
      {"<!DOCTYPE Envelope [%p;]>", false},
  };
  for (const auto& c : cases) {
    const std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + std::string(c.doctype) + body;
    const WsdMetadata m = parse_wsd_metadata(bytes(doc));
    // A refused declaration gives up the whole document, so both names are absent although the
    // body behind it is well formed.
    EXPECT_EQ(m.friendly_name, c.read ? std::optional<std::string>("Office") : std::nullopt) << c.doctype;
    EXPECT_EQ(m.model_name, c.read ? std::optional<std::string>("M") : std::nullopt) << c.doctype;
  }
  // Past an ignored declaration a stray '&' still only empties its own text, and a ProbeMatch
  // datagram reads the same way.
  const WsdMetadata stray = parse_wsd_metadata(
      bytes("<!DOCTYPE Envelope><Envelope><FriendlyName>A & B</FriendlyName><ModelName>M</ModelName></Envelope>"));
  EXPECT_FALSE(stray.friendly_name);
  EXPECT_EQ(stray.model_name, "M");
  const std::string good =
      match("<d:Types>wprt:PrintDeviceType</d:Types><d:XAddrs>http://10.0.0.2/</d:XAddrs>");
  std::string datagram = envelope(good);
  // The offset of 2 steps over "?>", which puts the declaration between the XML declaration and
  // the root element, the place where XML allows it.
  datagram.insert(datagram.find("?>") + 2, "<!DOCTYPE s:Envelope>");
  EXPECT_EQ(parse_probe_matches(bytes(datagram)).size(), 1u);
}

// A reference is looked for only as far as the longest one the reader resolves can reach.
TEST(WsdMetadata, ReferencesUpToSixteenBytesResolve) {
  // The length counts the bytes between "&" and ";". "#x" with fourteen digits makes 16 and still
  // resolves to 0x41, the letter A, while one more zero makes 17. Decimal 65 is the same letter,
  // and two references in a row are joined into one text.
  const WsdMetadata m = parse_wsd_metadata(
      bytes("<r><FriendlyName>&#x00000000000041;</FriendlyName><ModelName>&#x000000000000041;</ModelName>"
            "<Manufacturer>&#65;&amp;</Manufacturer></r>"));
  EXPECT_EQ(m.friendly_name, "A");
  EXPECT_FALSE(m.model_name);  // 17 bytes between '&' and ';': no reference, the text is empty
  EXPECT_EQ(m.manufacturer, "A&");
}

// Escaping is not idempotent: "&amp;" turns into "&amp;amp;", so it must be applied exactly once,
// to raw text. Bytes outside ASCII pass through unchanged.
TEST(XmlEscape, FiveCharacters) {
  EXPECT_EQ(xml_escape("a&b<>\"'"), "a&amp;b&lt;&gt;&quot;&apos;");
  EXPECT_EQ(xml_escape("&amp;"), "&amp;amp;");
  EXPECT_EQ(xml_escape("plain \xC3\xA4"), "plain \xC3\xA4");
}

}  // namespace
}  // namespace tolv
