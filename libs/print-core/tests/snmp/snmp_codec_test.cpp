// The BER codec of the SNMP probe: the exact GetRequest bytes, and a strict reading of
// Responses that refuses every damaged, truncated or foreign datagram.
#include <gtest/gtest.h>

#include "ber_builder.hpp"
#include "print_core/snmp/snmp_codec.hpp"
#include "print_core/snmp/snmp_printer.hpp"

namespace tolv {
namespace {

using namespace snmp_test;

// Lets the cases below pass plain Bytes and get back an empty optional for a refused datagram.
std::optional<SnmpResponse> decode(const Bytes& bytes) { return decode_snmp_response(bytes); }

// The lengths nest, so a change to one field moves every length around it. Here the PDU holds 25
// bytes (0x19): three integers of 3 bytes each and a varbind list of 16. The outer 38 (0x26) is
// version 3, community 8 and PDU 27. The first two arcs share one byte: 1 * 40 + 3 = 43 = 0x2B.
TEST(SnmpCodec, GetRequestBytesAreExact) {
  const std::vector<SnmpOid> oids = {*parse_snmp_oid("1.3.6.1.2.1.1.1.0")};
  const Bytes expected = {0x30, 0x26, 0x02, 0x01, 0x01, 0x04, 0x06, 'p',  'u',  'b',  'l',  'i',  'c',  0xA0,
                          0x19, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x0E, 0x30, 0x0C,
                          0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00, 0x05, 0x00};
  EXPECT_EQ(encode_snmp_get_request("public", 1, oids), expected);

  // Large arcs take several base-128 groups; a request id above 127 needs a leading zero byte.
  const std::vector<SnmpOid> wide = {*parse_snmp_oid("1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1")};
  const Bytes request = encode_snmp_get_request("public", 200, wide);
  // Arc 2699 is 21 * 128 + 11, so it becomes 0x95 (21 with the continuation bit) and 0x0B. That
  // makes 15 content bytes for 16 arcs, since the first two share one byte and only this arc takes
  // two.
  const Bytes oid_bytes = {0x06, 0x0F, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x95, 0x0B,
                           0x01, 0x02, 0x01, 0x02, 0x01, 0x01, 0x03, 0x01};
  EXPECT_NE(std::search(request.begin(), request.end(), oid_bytes.begin(), oid_bytes.end()), request.end());
  // 200 is 0xC8, whose top bit is set. BER integers are signed, so a lone 0xC8 would read as -56;
  // the zero in front keeps it positive and makes the integer two bytes long.
  const Bytes id_bytes = {0xA0, 0x21, 0x02, 0x02, 0x00, 0xC8};
  EXPECT_NE(std::search(request.begin(), request.end(), id_bytes.begin(), id_bytes.end()), request.end());
}

TEST(SnmpCodec, TheProbeRequestsAskTheFourObjectsThenTheSixLanguages) {
  // The first request carries id 1 and the language request id 2, which lets a reply be told apart
  // by its id. The order of the objects is pinned as well, because whole datagrams are compared.
  const Bytes first = snmp_printer_request();
  const Bytes expected_first =
      message(1, "public", 0xA0, 1, 0,
              {varbind(sys_descr(), null_value()), varbind(hr_device_type(), null_value()),
               varbind(hr_device_descr(), null_value()), varbind(serial_number(), null_value())});
  EXPECT_EQ(first, expected_first);
  std::vector<Bytes> languages;
  for (std::uint32_t n = 1; n <= 6; ++n) {
    languages.push_back(varbind(language(n), null_value()));
  }
  EXPECT_EQ(snmp_languages_request(), message(1, "public", 0xA0, 2, 0, languages));
}

TEST(SnmpCodec, ReadsAResponseWithEveryValueKind) {
  // -129 is the first negative value that does not fit one byte (it is 0xFF 0x7F), so it checks
  // sign extension over two bytes.
  const Bytes reply = response(1, {
                                      varbind(sys_descr(), octets("Office Printer")),
                                      varbind(hr_device_type(), hr_device_printer()),
                                      varbind(language(1), integer(-129)),
                                      varbind(hr_device_descr(), tlv(0x80, {})),          // noSuchObject
                                      varbind(serial_number(), tlv(0x41, {0x01, 0x02})),  // Counter32
                                      varbind(language(2), null_value()),
                                  });
  const auto decoded = decode(reply);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->version, 1);
  EXPECT_EQ(decoded->community, "public");
  EXPECT_EQ(decoded->request_id, 1);
  ASSERT_EQ(decoded->varbinds.size(), 6U);
  EXPECT_EQ(format_snmp_oid(decoded->varbinds[0].oid), "1.3.6.1.2.1.1.1.0");
  EXPECT_EQ(decoded->varbinds[0].value.kind, SnmpValueKind::OctetString);
  EXPECT_EQ(decoded->varbinds[0].value.octets, "Office Printer");
  EXPECT_EQ(decoded->varbinds[1].value.kind, SnmpValueKind::ObjectIdentifier);
  EXPECT_EQ(format_snmp_oid(decoded->varbinds[1].value.oid), "1.3.6.1.2.1.25.3.1.5");
  EXPECT_EQ(decoded->varbinds[2].value.kind, SnmpValueKind::Integer);
  EXPECT_EQ(decoded->varbinds[2].value.integer, -129);
  // An exception, a counter or a NULL does not make the message invalid. Such values come back as
  // Other with their tag kept, so one unsupported object does not cost the caller the remaining
  // varbinds.
  EXPECT_EQ(decoded->varbinds[3].value.kind, SnmpValueKind::Other);
  EXPECT_EQ(decoded->varbinds[3].value.tag, 0x80);
  EXPECT_EQ(decoded->varbinds[4].value.kind, SnmpValueKind::Other);
  EXPECT_EQ(decoded->varbinds[5].value.kind, SnmpValueKind::Other);

  // Long-form lengths (as some agents write even short ones) read the same.
  Bytes long_form = {0x30, 0x82, 0x00};
  // With the top bit set, the low seven bits of the first length byte count the length bytes that
  // follow: 0x81 means one more, so the header is 3 bytes. Otherwise the length is that byte
  // itself and the header is 2.
  const std::size_t header = (reply[1] & 0x80) != 0 ? 2U + (reply[1] & 0x7FU) : 2U;
  const Bytes inner(reply.begin() + static_cast<std::ptrdiff_t>(header), reply.end());
  // The rebuilt header has a fixed high length byte of 0x00 and room for one low byte, so a longer
  // body would get a wrong length.
  ASSERT_LT(inner.size(), 256U);
  long_form.push_back(static_cast<std::uint8_t>(inner.size()));
  long_form.insert(long_form.end(), inner.begin(), inner.end());
  EXPECT_EQ(decode(long_form), decoded);
}

TEST(SnmpCodec, RefusesMalformedAndForeignMessages) {
  const Bytes good_varbind = varbind(sys_descr(), octets("x"));
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Many entries are one step away from a valid message, so each pins one rule. For the arcs: 0x86
  // has its continuation bit set with nothing after it, 0x80 0x01 spends a group on leading zeros,
  // and 0x90 0x80 0x80 0x80 0x00 is 16 * 2^28 = 2^32, one more than 32 bits hold.
  const std::vector<Case> cases = {
      {"empty datagram", {}},
      {"GetRequest instead of Response", message(1, "public", 0xA0, 1, 0, {good_varbind})},
      {"Report PDU", message(1, "public", 0xA8, 1, 0, {good_varbind})},
      {"trailing byte after the message", cat({response(1, {good_varbind}), Bytes{0x00}})},
      {"outer length past the datagram", [&] {
         // The message is short enough for a one-byte length, so b[1] is the whole outer length
         // and one more claims a byte that the datagram does not have.
         Bytes b = response(1, {good_varbind});
         b[1] = static_cast<std::uint8_t>(b[1] + 1);
         return b;
       }()},
      {"outer length short of the datagram", [&] {
         Bytes b = response(1, {good_varbind});
         // One less leaves the last byte outside the outer sequence, which counts as trailing
         // data.
         b[1] = static_cast<std::uint8_t>(b[1] - 1);
         return b;
       }()},
      {"indefinite length", [&] {
         // The body stays valid and gets the proper two zero bytes at its end, so only the
         // indefinite form itself is left to refuse.
         const Bytes whole = response(1, {good_varbind});
         return cat({Bytes{0x30, 0x80}, Bytes(whole.begin() + 2, whole.end()), Bytes{0x00, 0x00}});
       }()},
      {"five length bytes", cat({Bytes{0x30, 0x85, 0x00, 0x00, 0x00, 0x00, 0x03}, integer(1)})},
      {"huge length", Bytes{0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x01, 0x01}},
      {"multi-byte tag", cat({Bytes{0x3F, 0x01, 0x03}, integer(1)})},
      {"version not an integer", tlv(0x30, cat({octets("1"), octets("public"), tlv(0xA2, {})}))},
      {"empty integer", tlv(0x30, cat({tlv(0x02, {}), octets("public"),
                                       tlv(0xA2, cat({integer(1), integer(0), integer(0), tlv(0x30, {})}))}))},
      {"request id over 32 bits", message(1, "public", 0xA2, 0x1'0000'0000LL, 0, {good_varbind})},
      {"varbind list is no sequence",
       tlv(0x30, cat({integer(1), octets("public"),
                      tlv(0xA2, cat({integer(1), integer(0), integer(0), tlv(0x31, good_varbind)}))}))},
      {"field after the varbind list",
       tlv(0x30, cat({integer(1), octets("public"),
                      tlv(0xA2, cat({integer(1), integer(0), integer(0), tlv(0x30, good_varbind), integer(0)}))}))},
      {"varbind without value", response(1, {tlv(0x30, sys_descr())})},
      {"varbind with two values", response(1, {tlv(0x30, cat({sys_descr(), null_value(), null_value()}))})},
      {"name is no OID", response(1, {varbind(octets("1.3.6"), null_value())})},
      {"empty OID", response(1, {varbind(tlv(0x06, {}), null_value())})},
      {"OID ending inside an arc", response(1, {varbind(tlv(0x06, {0x2B, 0x86}), null_value())})},
      {"OID arc with a leading zero group", response(1, {varbind(tlv(0x06, {0x2B, 0x80, 0x01}), null_value())})},
      {"OID arc over 32 bits",
       response(1, {varbind(tlv(0x06, {0x2B, 0x90, 0x80, 0x80, 0x80, 0x00}), null_value())})},
      {"NULL with content", response(1, {varbind(sys_descr(), tlv(0x05, {0x00}))})},
      {"integer of nine bytes", response(1, {varbind(sys_descr(), tlv(0x02, Bytes(9, 0x01)))})},
      {"constructed value", response(1, {varbind(sys_descr(), tlv(0x30, octets("x")))})},
      {"oversized datagram", [&] {
         // The text alone is as long as the limit, so the headers around it push the datagram
         // over.
         Bytes b = response(1, {varbind(sys_descr(), octets(std::string(kMaxSnmpDatagram, 'x')))});
         return b;
       }()},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(decode(c.bytes)) << c.name;
  }
}

TEST(SnmpCodec, EveryTruncationAndEverySingleByteChangeIsReadSafely) {
  const Bytes reply =
      response(7, {varbind(sys_descr(), octets("Office Printer 400")),
                   varbind(hr_device_type(), hr_device_printer()), varbind(language(1), integer(54))});
  // If the untouched reply did not decode, the refusals below would prove nothing.
  ASSERT_TRUE(decode(reply));
  // Stops one short of the full size, so each length tried is a proper prefix, starting with the
  // empty one.
  for (std::size_t length = 0; length < reply.size(); ++length) {
    EXPECT_FALSE(decode(Bytes(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(length))))
        << "prefix of " << length;
  }
  // Under the sanitizers this shows that no change to any byte reads outside the datagram.
  for (std::size_t pos = 0; pos < reply.size(); ++pos) {
    // The values hit the edges of the length encoding: zero, the longest short form (0x7F), the
    // indefinite form (0x80), one and four following length bytes (0x81, 0x84), and all bits set.
    for (const std::uint8_t value : {0x00, 0x7F, 0x80, 0x81, 0x84, 0xFF}) {
      // A fresh copy for each value keeps the damage to a single byte. No result is expected,
      // because some changes, such as another letter in the text, still leave a valid message.
      Bytes changed = reply;
      changed[pos] = value;
      (void)decode(changed);
    }
  }
}

TEST(SnmpCodec, OidTexts) {
  EXPECT_EQ(format_snmp_oid(*parse_snmp_oid("1.3.6.1.2.1.43.5.1.1.17.1")), "1.3.6.1.2.1.43.5.1.1.17.1");
  // The first arc may be at most 2, and under 0 and 1 the second must stay below 40: both are
  // packed as 40 * first + second, so 1.40 would give 80, the same as 2.0. The last entry is 2^32,
  // one past the largest arc.
  for (const char* bad :
       {"", "1", "1.", ".1.3", "1..3", "1.3.x", "1.-3", "1.+3", "3.1", "1.40", "1.3.4294967296"}) {
    EXPECT_FALSE(parse_snmp_oid(bad)) << bad;
  }
  // Under 2 the second arc has no limit of 40, and 4294967295 is the largest arc that fits 32
  // bits.
  EXPECT_TRUE(parse_snmp_oid("2.999.4294967295"));
}

}  // namespace
}  // namespace tolv
