#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "print_core/ipp_client/ipp_status.hpp"
#include "print_core/ipp_client/ipp_values.hpp"
#include "print_core/ipp_client/printer_attributes.hpp"
#include "scripted_session.hpp"

namespace tolv {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

IppMessage printer_reply() { return tolv_test::ipp_reply(0x0000); }

void add_text(ipp_t* reply, const char* name, const char* value, ipp_tag_t tag = IPP_TAG_TEXT) {
  ippAddString(reply, IPP_TAG_PRINTER, tag, name, nullptr, value);
}

void add_int(ipp_t* reply, const char* name, int value, ipp_tag_t tag = IPP_TAG_INTEGER) {
  ippAddInteger(reply, IPP_TAG_PRINTER, tag, name, value);
}

void add_ints(ipp_t* reply, const char* name, std::vector<int> values, ipp_tag_t tag = IPP_TAG_INTEGER) {
  ippAddIntegers(reply, IPP_TAG_PRINTER, tag, name, static_cast<int>(values.size()), values.data());
}

void add_keywords(ipp_t* reply, const char* name, std::vector<const char*> values) {
  ippAddStrings(reply, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, name, static_cast<int>(values.size()), nullptr,
                values.data());
}

// Parses the reply as it would arrive: encoded and decoded again.
IppPrinterProbe parse(ipp_t* reply) {
  return parse_printer_attributes("ipp://p/ipp/print", tolv_test::wire_reply(reply));
}

TEST(IppStatus, ReductionAndNames) {
  struct Case {
    std::uint16_t code;
    std::string_view name;
    bool success;
  };
  const Case cases[] = {
      {0x0000, "SuccessfulOk", true},
      {0x0001, "SuccessfulOkIgnoredOrSubstitutedAttributes", true},
      {0x0002, "SuccessfulOkConflictingAttributes", true},
      {0x0003, "UnknownStatusCode", false},
      {0x0400, "ClientErrorBadRequest", false},
      {0x0406, "ClientErrorNotFound", false},
      {0x0408, "ClientErrorRequestEntityTooLong", false},
      {0x0412, "ClientErrorDocumentAccessError", false},
      {0x0413, "UnknownStatusCode", false},
      {0x0500, "ServerErrorInternalError", false},
      {0x0507, "ServerErrorBusy", false},
      {0x0509, "ServerErrorMultipleDocumentJobsNotSupported", false},
      {0x050A, "UnknownStatusCode", false},
      {0x0200, "UnknownStatusCode", false},
  };
  for (const Case& c : cases) {
    const std::uint16_t reduced = reduce_ipp_status(c.code);
    EXPECT_EQ(ipp_status_name(reduced), c.name) << std::hex << c.code;
    EXPECT_EQ(ipp_status_is_success(reduced), c.success) << std::hex << c.code;
  }
}

TEST(ParsePrinterAttributes, ReplyWithoutPrinterGroupGivesDefaults) {
  IppMessage reply = printer_reply();
  ippAddString(reply.get(), IPP_TAG_JOB, IPP_TAG_TEXT, "printer-make-and-model", nullptr,
               "not a printer group");
  const IppPrinterProbe probe = parse(reply.get());
  EXPECT_EQ(probe.uri, "ipp://p/ipp/print");
  EXPECT_EQ(probe.display_name, "Network IPP Printer");
  EXPECT_EQ(probe.make_and_model, std::nullopt);
  EXPECT_EQ(probe.uuid, std::nullopt);
  PrintCaps expected;
  expected.state = "unknown";
  expected.accepting_jobs = true;
  expected.job_password_supported = false;
  expected.current = true;
  EXPECT_EQ(probe.caps, expected);
}

TEST(ParsePrinterAttributes, IdentityAndNames) {
  IppMessage reply = printer_reply();
  add_text(reply.get(), "Printer-Name", "office", IPP_TAG_NAME);
  add_text(reply.get(), "printer-uuid", "urn:uuid:4509A320-00A0-008F-00B6-002507510EEC", IPP_TAG_URI);
  IppPrinterProbe probe = parse(reply.get());
  EXPECT_EQ(probe.display_name, "office");  // a capitalised name reads like its lower-case form
  EXPECT_EQ(probe.uuid, "4509a320-00a0-008f-00b6-002507510eec");

  IppMessage empty_model = printer_reply();
  add_text(empty_model.get(), "printer-make-and-model", "");
  add_text(empty_model.get(), "printer-name", "office", IPP_TAG_NAME);
  probe = parse(empty_model.get());
  EXPECT_EQ(probe.display_name, "");
  EXPECT_EQ(probe.make_and_model, "");
  EXPECT_EQ(probe.caps.make_and_model, "");

  IppMessage languages = printer_reply();
  ippAddString(languages.get(), IPP_TAG_PRINTER, IPP_TAG_TEXTLANG, "printer-make-and-model", "de",
               "Brother X");
  probe = parse(languages.get());
  EXPECT_EQ(probe.display_name, "Brother X");
}

TEST(ParsePrinterAttributes, StateAndAccepting) {
  struct Case {
    std::function<void(ipp_t*)> fill;
    std::string state;
    bool accepting;
  };
  const Case cases[] = {
      {[](ipp_t* r) { add_int(r, "printer-state", 3, IPP_TAG_ENUM); }, "idle", true},
      {[](ipp_t* r) { add_int(r, "printer-state", 4, IPP_TAG_ENUM); }, "processing", true},
      {[](ipp_t* r) { add_int(r, "printer-state", 5); }, "stopped", true},
      {[](ipp_t* r) { add_int(r, "printer-state", 6, IPP_TAG_ENUM); }, "unknown", true},
      {[](ipp_t* r) { add_text(r, "printer-state", "stopped", IPP_TAG_KEYWORD); }, "stopped", true},
      {[](ipp_t* r) {
         add_int(r, "printer-state", 3, IPP_TAG_ENUM);
         add_int(r, "printer-state", 5, IPP_TAG_ENUM);  // the last one wins
       },
       "stopped", true},
      {[](ipp_t* r) { ippAddBoolean(r, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 0); }, "unknown", false},
      {[](ipp_t* r) { add_int(r, "printer-is-accepting-jobs", 0); }, "unknown", true},
      // Several values make a 1setOf: neither a number nor a boolean, so its text or the default.
      {[](ipp_t* r) {
         add_ints(r, "printer-state", {5, 3}, IPP_TAG_ENUM);
       },
       "5", true},
      {[](ipp_t* r) { ippAddBooleans(r, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 2, "\0\0"); },
       "unknown", true},
  };
  for (const Case& c : cases) {
    IppMessage reply = printer_reply();
    c.fill(reply.get());
    const IppPrinterProbe probe = parse(reply.get());
    EXPECT_EQ(probe.caps.state, c.state);
    EXPECT_EQ(probe.caps.accepting_jobs, c.accepting);
  }
}

TEST(ParsePrinterAttributes, LastAttributeWinsAcrossGroups) {
  IppMessage reply = printer_reply();
  add_int(reply.get(), "printer-state", 3, IPP_TAG_ENUM);
  ippAddSeparator(reply.get());
  add_int(reply.get(), "printer-state", 4, IPP_TAG_ENUM);
  EXPECT_EQ(parse(reply.get()).caps.state, "processing");
}

TEST(ParsePrinterAttributes, Copies) {
  struct Case {
    std::function<void(ipp_t*)> fill;
    std::optional<IntRange> supported;
    std::optional<std::uint32_t> default_copies;
  };
  const Case cases[] = {
      {[](ipp_t* r) { ippAddRange(r, IPP_TAG_PRINTER, "copies-supported", 1, 99); }, IntRange{1, 99},
       std::nullopt},
      {[](ipp_t* r) { ippAddRange(r, IPP_TAG_PRINTER, "copies-supported", 0, 99); }, std::nullopt,
       std::nullopt},
      {[](ipp_t* r) { ippAddRange(r, IPP_TAG_PRINTER, "copies-supported", 5, 3); }, std::nullopt,
       std::nullopt},
      {[](ipp_t* r) { add_int(r, "copies-supported", 1); }, IntRange{1, 1}, std::nullopt},
      {[](ipp_t* r) { add_int(r, "copies-supported", 9, IPP_TAG_ENUM); }, std::nullopt, std::nullopt},
      {[](ipp_t* r) {
         add_ints(r, "copies-supported", {1, 9});
       },
       std::nullopt, std::nullopt},
      {[](ipp_t* r) { add_int(r, "copies-default", 0); }, std::nullopt, 0u},
      {[](ipp_t* r) { add_int(r, "copies-default", -1); }, std::nullopt, std::nullopt},
      {[](ipp_t* r) { add_text(r, "copies-default", "1", IPP_TAG_KEYWORD); }, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    IppMessage reply = printer_reply();
    c.fill(reply.get());
    const IppPrinterProbe probe = parse(reply.get());
    EXPECT_EQ(probe.caps.copies_supported, c.supported);
    EXPECT_EQ(probe.caps.copies_default, c.default_copies);
  }
}

TEST(ParsePrinterAttributes, ListsAndConversions) {
  IppMessage reply = printer_reply();
  add_ints(reply.get(), "orientation-requested-supported", {3, 4, -1, 70000, 6}, IPP_TAG_ENUM);
  add_keywords(reply.get(), "print-quality-supported", {"high"});  // not numbers: skipped
  ipp_attribute_t* resolutions = ippAddResolution(reply.get(), IPP_TAG_PRINTER,
                                                  "printer-resolution-supported", IPP_RES_PER_INCH, 600, 600);
  ippSetResolution(reply.get(), &resolutions, 1, IPP_RES_PER_CM, 300, 300);
  add_keywords(reply.get(), "document-format-supported", {"application/pdf", "image/urf"});
  add_keywords(reply.get(), "sides-default", {"one-sided", "two-sided-long-edge"});
  ippAddOctetString(reply.get(), IPP_TAG_PRINTER, "media-default", "a4\xFF", 3);
  add_int(reply.get(), "job-password-supported", 4);
  add_keywords(reply.get(), "job-password-encryption-supported", {"none"});
  const PrintCaps caps = parse(reply.get()).caps;
  EXPECT_THAT(caps.orientations_supported, ElementsAre(3, 4, 6));
  EXPECT_THAT(caps.print_qualities_supported, IsEmpty());
  EXPECT_THAT(caps.resolutions_supported, ElementsAre("600x600dpi", "300x300dpcm"));
  EXPECT_THAT(caps.document_formats_supported, ElementsAre("application/pdf", "image/urf"));
  EXPECT_EQ(caps.sides_default, "one-sided");  // the first member of a 1setOf
  EXPECT_EQ(caps.media_default, "a4\xEF\xBF\xBD");
  EXPECT_TRUE(caps.job_password_supported);
  EXPECT_THAT(caps.job_password_encryption_supported, ElementsAre("none"));

  IppMessage no_pin = printer_reply();
  add_int(no_pin.get(), "job-password-supported", 0);
  EXPECT_FALSE(parse(no_pin.get()).caps.job_password_supported);

  IppMessage several = printer_reply();  // a 1setOf is not an integer
  add_ints(several.get(), "job-password-supported", {4, 8});
  EXPECT_FALSE(parse(several.get()).caps.job_password_supported);
}

TEST(ParsePrinterAttributes, Supplies) {
  IppMessage reply = printer_reply();
  ippAddStrings(reply.get(), IPP_TAG_PRINTER, IPP_TAG_NAME, "marker-names", 3, nullptr,
                std::vector<const char*>{"Black", "Cyan", "Magenta"}.data());
  add_ints(reply.get(), "marker-levels", {80, -3});
  ippAddStrings(reply.get(), IPP_TAG_PRINTER, IPP_TAG_NAME, "marker-colors", 1, nullptr,
                std::vector<const char*>{"#000000"}.data());
  const PrintCaps caps = parse(reply.get()).caps;
  ASSERT_EQ(caps.supplies.size(), 3u);
  EXPECT_EQ(caps.supplies[0], (SupplyLevel{"Black", "#000000", 80}));
  EXPECT_EQ(caps.supplies[1], (SupplyLevel{"Cyan", std::nullopt, std::nullopt}));
  EXPECT_EQ(caps.supplies[2], (SupplyLevel{"Magenta", std::nullopt, std::nullopt}));

  EXPECT_THAT(build_supply_levels({"a", "b"}, {101, 100, 7}, {"x", "y", "z"}),
              ElementsAre(SupplyLevel{"a", "x", std::nullopt}, SupplyLevel{"b", "y", 100}));
}

TEST(IppValueToString, Syntaxes) {
  IppMessage holder(ippNew());
  ipp_t* h = holder.get();
  struct Case {
    ipp_attribute_t* attribute;
    std::optional<std::string> text;
  };
  ipp_attribute_t* set = ippAddStrings(h, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "set", 2, nullptr,
                                       std::vector<const char*>{"first", "second"}.data());
  const Case cases[] = {
      {ippAddInteger(h, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "i", -12), "-12"},
      {ippAddInteger(h, IPP_TAG_PRINTER, IPP_TAG_ENUM, "e", 4), "4"},
      {ippAddBoolean(h, IPP_TAG_PRINTER, "b", 0), "false"},
      {ippAddString(h, IPP_TAG_PRINTER, IPP_TAG_NAMELANG, "n", "fr", "nom"), "nom"},
      {ippAddString(h, IPP_TAG_PRINTER, IPP_TAG_MIMETYPE, "m", nullptr, "image/urf"), "image/urf"},
      {ippAddResolution(h, IPP_TAG_PRINTER, "r", IPP_RES_PER_INCH, 300, 600), "300x600dpi"},
      {ippAddRange(h, IPP_TAG_PRINTER, "range", 1, 5), std::nullopt},
      {ippAddOutOfBand(h, IPP_TAG_PRINTER, IPP_TAG_NOVALUE, "none"), std::nullopt},
      {set, "first"},
  };
  for (const Case& c : cases) {
    const IppAttribute read = tolv_test::wire_attribute(c.attribute);
    EXPECT_EQ(ipp_value_to_string(&read), c.text) << ippGetName(c.attribute);
  }
  const IppAttribute read_set = tolv_test::wire_attribute(set);
  EXPECT_THAT(ipp_values_to_strings(&read_set), ElementsAre("first", "second"));
  const IppAttribute read_range = tolv_test::wire_attribute(cases[6].attribute);
  EXPECT_THAT(ipp_values_to_strings(&read_range), IsEmpty());
}

TEST(IppValueToString, ResolutionWithAnyUnitsByte) {
  // A printer may send any units byte; only 4 means dots per centimetre.
  IppMessage reply = printer_reply();
  ippAddResolution(reply.get(), IPP_TAG_PRINTER, "printer-resolution-default", IPP_RES_PER_INCH, 300, 600);
  std::string bytes = tolv_test::encode_ipp(reply.get());
  const std::string inch("\x00\x00\x01\x2c\x00\x00\x02\x58\x03", 9);
  const std::size_t at = bytes.find(inch);
  ASSERT_NE(at, std::string::npos);
  for (const auto& [units, text] :
       {std::pair{'\xD0', "300x600dpi"}, {'\x00', "300x600dpi"}, {'\x04', "300x600dpcm"}}) {
    bytes[at + 8] = units;
    const auto wire = read_ipp_reply(bytes);
    ASSERT_TRUE(wire.has_value());
    const IppReplyGroup* printer = first_reply_group(*wire, IPP_TAG_PRINTER);
    ASSERT_NE(printer, nullptr);
    EXPECT_EQ(ipp_value_to_string(find_in_group(*printer, "printer-resolution-default")), text);
  }
}

TEST(ProbeRequest, CarriesTheRequestedAttributesInOrder) {
  auto bytes = encode_printer_attributes_request("ipp://p/ipp/print");
  ASSERT_TRUE(bytes.has_value());
  IppMessage request = tolv_test::decode_ipp(*bytes);
  EXPECT_EQ(ippGetOperation(request.get()), IPP_OP_GET_PRINTER_ATTRIBUTES);
  const auto attributes = tolv_test::seen_attributes(request.get());
  const auto requested = tolv_test::seen_attribute(attributes, IPP_TAG_OPERATION, "requested-attributes");
  ASSERT_TRUE(requested);
  EXPECT_EQ(requested->value_tag, IPP_TAG_KEYWORD);
  EXPECT_EQ(requested->values, std::vector<std::string>(requested_printer_attributes.begin(),
                                                        requested_printer_attributes.end()));
  EXPECT_EQ(attributes.back().name, "requested-attributes");
}

TEST(ProbeIppCapabilities, JudgesTheReplyStatus) {
  struct Case {
    std::uint16_t status;
    std::optional<std::string> declined;
  };
  const Case cases[] = {
      {0x0000, std::nullopt},        {0x0001, std::nullopt},        {0x0002, std::nullopt},
      {0x0003, "UnknownStatusCode"}, {0x0413, "UnknownStatusCode"}, {0x0406, "ClientErrorNotFound"},
      {0x0507, "ServerErrorBusy"},
  };
  for (const Case& c : cases) {
    ipp_test::ScriptedSession session;
    session.script.push_back(
        ipp_test::reply_with(c.status, [](ipp_t* r) { add_text(r, "printer-name", "p", IPP_TAG_NAME); }));
    auto probe =
        ipp_test::run_sync(probe_ipp_capabilities_in(session, "ipps://bob:pw@printer.local/ipp/print"));
    ASSERT_EQ(session.sent.size(), 1u);
    EXPECT_EQ(session.sent[0].printer_uri, "ipps://printer.local/ipp/print");
    EXPECT_FALSE(session.sent[0].credentials);
    EXPECT_FALSE(session.sent[0].is_submission);
    EXPECT_EQ(session.sent[0].value(IPP_TAG_OPERATION, "printer-uri"), "ipp://printer.local/ipp/print");
    if (!c.declined) {
      ASSERT_TRUE(probe.has_value()) << c.status;
      EXPECT_EQ(probe->uri, "ipps://printer.local/ipp/print");
      EXPECT_EQ(probe->display_name, "p");
      continue;
    }
    ASSERT_FALSE(probe.has_value()) << c.status;
    EXPECT_EQ(probe.error().message, "Printer declined capability check (" + *c.declined + ").");
    EXPECT_EQ(probe.error().detail, "Get-Printer-Attributes status=" + *c.declined);
    EXPECT_EQ(probe.error().kind, ErrorKind::CapabilityOrPreflight);
    EXPECT_TRUE(probe.error().before_effect);
  }
}

}  // namespace
}  // namespace tolv
