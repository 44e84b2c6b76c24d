// The reply reader on replies written byte by byte: sets whose members differ in syntax are read
// member by member (libcups refuses the whole reply), and what does not frame is refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "print_core/ipp_client/ipp_reply.hpp"
#include "print_core/ipp_client/ipp_values.hpp"
#include "print_core/ipp_client/printer_attributes.hpp"
#include "tolv_test/ipp_messages.hpp"

namespace tolv {
namespace {

using ::testing::ElementsAre;
using tolv_test::IppWire;

constexpr std::uint8_t kPrinterGroup = 0x04;
constexpr std::uint8_t kInteger = 0x21;
constexpr std::uint8_t kEnum = 0x23;
constexpr std::uint8_t kRange = 0x33;
constexpr std::uint8_t kText = 0x41;
constexpr std::uint8_t kTextWithLanguage = 0x35;
constexpr std::uint8_t kName = 0x42;
constexpr std::uint8_t kKeyword = 0x44;
constexpr std::uint8_t kBegCollection = 0x34;
constexpr std::uint8_t kEndCollection = 0x37;
constexpr std::uint8_t kMemberName = 0x4A;

std::string range(std::int32_t lower, std::int32_t upper) {
  std::string bytes;
  for (const std::int32_t bound : {lower, upper}) {
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes.push_back(static_cast<char>((static_cast<std::uint32_t>(bound) >> shift) & 0xFF));
  }
  return bytes;
}

std::string mixed_printer_reply() {
  IppWire wire;
  wire.operation_group().group(kPrinterGroup);
  wire.text(kText, "printer-make-and-model", "Lab Printer 1");
  // An enum set with a keyword member: the keyword is skipped where numbers are read.
  wire.integer(kEnum, "orientation-requested-supported", 3)
      .integer(kEnum, "", 4)
      .text(kKeyword, "", "reverse-landscape")
      .integer(kEnum, "", 5);
  // A name set with a no-value member: the pairing of later names with levels shifts.
  wire.text(kName, "marker-names", "Black").no_value("").text(kName, "", "Cyan");
  wire.integer(kInteger, "marker-levels", 80).integer(kInteger, "", 40).integer(kInteger, "", 20);
  wire.text(kKeyword, "marker-colors", "#000000").text(kKeyword, "", "#00FFFF");
  // Strings, a number and a range in one set: every member with a text counts, in order.
  wire.text(kKeyword, "media-supported", "iso_a4_210x297mm")
      .text(kName, "", "Custom Roll")
      .integer(kInteger, "", 7)
      .value(kRange, "", range(1, 5));
  // A collection whose member mixes syntaxes does not stop the attributes after it.
  wire.value(kBegCollection, "media-col-default", "")
      .value(kMemberName, "", "media-size")
      .value(kBegCollection, "", "")
      .value(kMemberName, "", "x-dimension")
      .integer(kInteger, "", 21000)
      .value(kRange, "", range(1, 2))
      .value(kEndCollection, "", "")
      .value(kMemberName, "", "media-type")
      .text(kKeyword, "", "stationery")
      .value(kEndCollection, "", "");
  wire.integer(kEnum, "printer-state", 4);
  wire.text(kKeyword, "printer-state-reasons", "none").no_value("");
  return wire.end();
}

TEST(IppReply, MixedSetsAreReadMemberByMember) {
  const auto reply = read_ipp_reply(mixed_printer_reply());
  ASSERT_TRUE(reply.has_value()) << reply.error();
  // libcups gives up on the same bytes.
  EXPECT_FALSE(decode_ipp_message(mixed_printer_reply()).has_value());

  const IppPrinterProbe probe = parse_printer_attributes("ipp://p/ipp/print", *reply);
  const PrintCaps& caps = probe.caps;
  EXPECT_EQ(probe.display_name, "Lab Printer 1");
  EXPECT_THAT(caps.orientations_supported, ElementsAre(3, 4, 5));
  EXPECT_THAT(caps.supplies,
              ElementsAre(SupplyLevel{"Black", "#000000", 80}, SupplyLevel{"Cyan", "#00FFFF", 40}));
  EXPECT_THAT(caps.media_supported, ElementsAre("iso_a4_210x297mm", "Custom Roll", "7"));
  EXPECT_EQ(caps.state, "processing");
  EXPECT_THAT(caps.state_reasons, ElementsAre("none"));

  const IppReplyGroup* printer = first_reply_group(*reply, IPP_TAG_PRINTER);
  ASSERT_NE(printer, nullptr);
  const IppAttribute* media_col = find_in_group(*printer, "media-col-default");
  ASSERT_NE(media_col, nullptr);
  ASSERT_EQ(media_col->values.size(), 1u);
  const auto& members = media_col->values[0].members();
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].name, "media-size");
  ASSERT_EQ(members[0].values.at(0).members().size(), 1u);
  EXPECT_EQ(members[0].values[0].members()[0].values.size(), 2u);
  EXPECT_EQ(ipp_value_to_string(&members[1]), "stationery");
  EXPECT_EQ(ipp_value_to_string(media_col), std::nullopt);
}

TEST(IppReply, FirstMemberDecidesTheSingleText) {
  // "printer-dns-sd-name" gives no text when its first member is out of band, so the next name
  // is taken; the number set with a keyword first reads its numbers and its first text.
  IppWire wire;
  wire.operation_group().group(kPrinterGroup);
  wire.no_value("printer-dns-sd-name").text(kName, "", "Ignored");
  wire.text(kName, "printer-name", "Queue One");
  wire.text(kKeyword, "finishings-supported", "none").integer(kEnum, "", 3).integer(kEnum, "", 70000);
  wire.text(kKeyword, "sides-default", "one-sided").integer(kEnum, "", 2);
  const auto reply = read_ipp_reply(wire.end());
  ASSERT_TRUE(reply.has_value()) << reply.error();
  const IppPrinterProbe probe = parse_printer_attributes("ipp://p/", *reply);
  EXPECT_EQ(probe.display_name, "Queue One");
  EXPECT_THAT(probe.caps.finishings_supported, ElementsAre(3));
  EXPECT_EQ(probe.caps.sides_default, "one-sided");
}

TEST(IppReply, WhatDoesNotFrameIsRefused) {
  const std::string good = mixed_printer_reply();
  IppWire orphan;
  orphan.operation_group().group(kPrinterGroup).text(kKeyword, "", "member without attribute");
  IppWire outside;
  outside.text(kKeyword, "no-group", "x");
  IppWire short_integer;
  short_integer.operation_group().group(kPrinterGroup).value(kInteger, "copies-default", "\x01\x02");
  IppWire stray_member;
  stray_member.operation_group().group(kPrinterGroup).value(kMemberName, "m", "x");
  IppWire open_collection;
  open_collection.operation_group()
      .group(kPrinterGroup)
      .value(kBegCollection, "c", "")
      .value(kMemberName, "", "m");
  IppWire deep;
  deep.operation_group().group(kPrinterGroup).value(kBegCollection, "c", "");
  for (int i = 0; i < 40; ++i) deep.value(kMemberName, "", "m").value(kBegCollection, "", "");
  const std::pair<std::string, std::string> cases[] = {
      {"cut short", good.substr(0, good.size() - 1)},
      {"header only", good.substr(0, 9)},
      {"empty", ""},
      {"value without attribute", orphan.end()},
      {"attribute outside a group", outside.end()},
      {"integer of two bytes", short_integer.end()},
      {"memberAttrName outside a collection", stray_member.end()},
      {"collection never closed", open_collection.end()},
      {"collections nested past the limit", deep.end()},
  };
  for (const auto& [what, bytes] : cases) EXPECT_FALSE(read_ipp_reply(bytes).has_value()) << what;
  // Document bytes after the end tag are not part of the message.
  EXPECT_TRUE(read_ipp_reply(good + "%PDF-1.7").has_value());
}

// Groups without attributes are left out, also before the first attribute and at the end.
TEST(IppReply, GroupsWithoutAttributesAreLeftOut) {
  IppWire empty;
  empty.group(0x01).group(kPrinterGroup).group(0x05);
  IppWire between;
  between.group(0x02).operation_group().group(0x02).group(kPrinterGroup).integer(kEnum, "printer-state", 3).group(0x05);
  const std::pair<std::string, std::vector<ipp_tag_t>> cases[] = {
      {empty.end(), {}},
      {between.end(), {IPP_TAG_OPERATION, IPP_TAG_PRINTER}},
  };
  for (const auto& [bytes, tags] : cases) {
    const auto reply = read_ipp_reply(bytes);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    std::vector<ipp_tag_t> seen;
    for (const IppReplyGroup& group : reply->groups) seen.push_back(group.tag);
    EXPECT_EQ(seen, tags);
  }
}

// Names and texts are views into the reply's own copy of the message: they stay valid after the
// bytes read are gone, in every copy of the reply and after the reply read first is dropped.
TEST(IppReply, ValuesOutliveTheBytesReadAndTheReplyCopiedFrom) {
  std::optional<IppReply> copy;
  {
    IppWire wire;
    wire.operation_group().group(kPrinterGroup);
    wire.value(kTextWithLanguage, "printer-info", std::string("\x00\x02" "fr" "\x00\x05" "Salle", 11));
    wire.text(kKeyword, "media-supported", "iso_a4_210x297mm").no_value("").text(kKeyword, "", "na_letter");
    std::string bytes = wire.end();
    auto reply = read_ipp_reply(bytes);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    bytes.assign(bytes.size(), '\xFF');
    copy = *reply;
  }
  const IppReplyGroup* printer = first_reply_group(*copy, IPP_TAG_PRINTER);
  ASSERT_NE(printer, nullptr);
  const IppAttribute* info = find_in_group(*printer, "printer-info");
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->values.size(), 1u);
  EXPECT_EQ(info->values[0].language(), "fr");
  EXPECT_EQ(info->values[0].text(), "Salle");
  EXPECT_THAT(ipp_values_to_strings(find_in_group(*printer, "media-supported")),
              ElementsAre("iso_a4_210x297mm", "na_letter"));
  EXPECT_EQ(first_reply_group(*copy, IPP_TAG_OPERATION)->attributes.front().name, "attributes-charset");
}

// A reply may hold so many attribute records (attributes and collection members together);
// one more is refused as a reply that does not frame, before anything is kept of it.
TEST(IppReply, AttributesPastTheLimitAreRefused) {
  const auto flat = [](std::size_t count) {
    IppWire wire;
    wire.group(kPrinterGroup);
    for (std::size_t i = 0; i < count; ++i) wire.text(kKeyword, "k", "");
    return wire.end();
  };
  const auto members = [](std::size_t count) {
    IppWire wire;
    wire.group(kPrinterGroup).value(kBegCollection, "c", "");
    for (std::size_t i = 0; i < count; ++i) wire.value(kMemberName, "", "m");
    wire.value(kEndCollection, "", "");
    return wire.end();
  };
  const std::size_t limit = kMostIppAttributesPerReply;
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"attributes at the limit", flat(limit), true},
      {"one attribute more", flat(limit + 1), false},
      {"an attribute and its members at the limit", members(limit - 1), true},
      {"one member more", members(limit), false},
  };
  for (const auto& [what, bytes, read] : cases) {
    const auto reply = read_ipp_reply(bytes);
    EXPECT_EQ(reply.has_value(), read) << what;
    if (!reply) {
      EXPECT_THAT(reply.error(), ::testing::StartsWith("malformed IPP message")) << what;
    }
  }
}

}  // namespace
}  // namespace tolv
