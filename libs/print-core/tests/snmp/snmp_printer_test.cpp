// What the printer probe reads from an agent's replies: the printer test, the cleaned texts,
// the languages, and which replies count as answers to the request at all.
#include <gtest/gtest.h>

#include "ber_builder.hpp"
#include "print_core/snmp/snmp_printer.hpp"

namespace tolv {
namespace {

using namespace snmp_test;

SnmpResponse reply_of(const Bytes& bytes) {
  auto decoded = decode_snmp_response(bytes);
  EXPECT_TRUE(decoded);
  return decoded.value_or(SnmpResponse{});
}

SnmpValue text_value(std::string_view bytes) {
  SnmpValue value;
  value.kind = SnmpValueKind::OctetString;
  value.tag = 0x04;
  value.octets = std::string(bytes);
  return value;
}

TEST(SnmpPrinter, OctetStringTextsAreCleaned) {
  struct Case {
    std::string_view raw;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"  Office\r\nPrinter\t 400 ", "Office Printer 400"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {std::string_view("\x01\x02\x1F\x7F", 4), std::nullopt},
      {"A\xC2\x85"
       "B",
       "A B"},  // U+0085 is a C1 control
      {"A\xFF"
       "B",
       "A\xEF\xBF\xBD"
       "B"},
      {std::string_view("SN\0"
                        "42",
                        5),
       "SN 42"},
      {"Caf\xC3\xA9  Drucker", "Caf\xC3\xA9 Drucker"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(snmp_octet_string_text(text_value(c.raw)), c.text) << c.raw;
  }
  SnmpValue integer_value;
  integer_value.kind = SnmpValueKind::Integer;
  integer_value.octets = "text";
  EXPECT_EQ(snmp_octet_string_text(integer_value), std::nullopt);
}

TEST(SnmpPrinter, ThePrinterTest) {
  // The printer type alone, with no texts: an answer with every text absent.
  auto only_type = read_snmp_printer_replies(
      reply_of(response(1, {varbind(hr_device_type(), hr_device_printer())})), std::nullopt);
  ASSERT_TRUE(only_type);
  EXPECT_EQ(*only_type, SnmpPrinterInfo{});

  // A serial number makes a printer whatever the device type says.
  auto serial = read_snmp_printer_replies(
      reply_of(response(1, {varbind(sys_descr(), octets("Box")),
                            varbind(hr_device_type(), oid({1, 3, 6, 1, 2, 1, 25, 3, 1, 2})),
                            varbind(serial_number(), octets(" CN12345 "))})),
      std::nullopt);
  ASSERT_TRUE(serial);
  EXPECT_EQ(serial->serial_number, "CN12345");
  EXPECT_EQ(serial->sys_descr, "Box");

  // Descriptions without proof, a blank serial, the type as a text or an exception: no printer.
  for (const Bytes& bytes : {
           response(1,
                    {varbind(sys_descr(), octets("Linux host")), varbind(hr_device_descr(), octets("CPU"))}),
           response(1, {varbind(serial_number(), octets(" \r\n "))}),
           response(1, {varbind(hr_device_type(), octets("1.3.6.1.2.1.25.3.1.5"))}),
           response(1, {varbind(hr_device_type(), tlv(0x81, {}))}),
           // The right values under objects that were not asked.
           response(1, {varbind(oid({1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 2, 2}), hr_device_printer()),
                        varbind(oid({1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 17, 2}), octets("SN"))}),
       }) {
    EXPECT_FALSE(read_snmp_printer_replies(reply_of(bytes), std::nullopt));
  }

  // Reply order does not matter; a repeated object takes the later value.
  auto reordered = read_snmp_printer_replies(
      reply_of(
          response(1, {varbind(hr_device_descr(), octets("First")), varbind(serial_number(), octets("S1")),
                       varbind(hr_device_descr(), octets("Laser 9")), varbind(sys_descr(), octets("Sys"))})),
      std::nullopt);
  ASSERT_TRUE(reordered);
  EXPECT_EQ(reordered->device_descr, "Laser 9");
  EXPECT_EQ(reordered->sys_descr, "Sys");
}

TEST(SnmpPrinter, LanguagesInReplyOrderWithoutDuplicates) {
  const SnmpResponse first = reply_of(response(1, {varbind(hr_device_type(), hr_device_printer())}));
  const auto languages = [&](std::vector<Bytes> varbinds) {
    return read_snmp_printer_replies(first, reply_of(response(2, varbinds)))->languages;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(languages({varbind(language(1), integer(3)), varbind(language(2), integer(6)),
                       varbind(language(3), integer(3)), varbind(language(4), integer(54))}),
            (Names{"PCL", "PostScript", "PDF"}));
  EXPECT_EQ(languages({varbind(language(1), integer(6)), varbind(language(2), integer(6)),
                       varbind(language(3), integer(3)), varbind(language(4), integer(4))}),
            (Names{"PostScript", "PCL"}));
  EXPECT_EQ(languages({varbind(language(1), integer(47)), varbind(language(2), integer(59)),
                       varbind(language(3), integer(5)), varbind(language(4), integer(37)),
                       varbind(language(5), octets("3")), varbind(language(6), tlv(0x81, {}))}),
            (Names{"PCL-XL", "XPS"}));
  // A value under an object that was not asked is no language of the printer.
  EXPECT_EQ(languages({varbind(sys_descr(), integer(3))}), Names{});
  // A failed second request leaves the list empty; the answer stands.
  const auto without = read_snmp_printer_replies(first, std::nullopt);
  ASSERT_TRUE(without);
  EXPECT_TRUE(without->languages.empty());
}

TEST(SnmpPrinter, OnlyAMatchingResponseAnswersTheRequest) {
  const std::vector<Bytes> varbinds = {varbind(hr_device_type(), hr_device_printer())};
  EXPECT_TRUE(snmp_reply_matches(reply_of(response(1, varbinds)), 1));
  EXPECT_FALSE(snmp_reply_matches(reply_of(response(2, varbinds)), 1));
  EXPECT_FALSE(snmp_reply_matches(reply_of(message(1, "private", 0xA2, 1, 0, varbinds)), 1));
  EXPECT_FALSE(snmp_reply_matches(reply_of(message(1, "Public", 0xA2, 1, 0, varbinds)), 1));
  EXPECT_FALSE(snmp_reply_matches(reply_of(message(0, "public", 0xA2, 1, 0, varbinds)), 1));
  EXPECT_FALSE(snmp_reply_matches(reply_of(message(3, "public", 0xA2, 1, 0, varbinds)), 1));
  EXPECT_FALSE(snmp_reply_matches(reply_of(message(1, "public", 0xA2, 1, 5, varbinds)), 1));  // genErr
}

TEST(SnmpPrinter, TheProbeWaitsTwiceTheQueryTimeOutAtLeast900Ms) {
  using namespace std::chrono_literals;
  EXPECT_EQ(snmp_probe_wait(300ms), 900ms);
  EXPECT_EQ(snmp_probe_wait(450ms), 900ms);
  EXPECT_EQ(snmp_probe_wait(500ms), 1s);
  EXPECT_EQ(snmp_probe_wait(2s), 4s);
}

}  // namespace
}  // namespace tolv
