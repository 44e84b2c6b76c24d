#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "print_core/ipp_client/ipp_request.hpp"
#include "tolv_test/ipp_messages.hpp"

namespace tolv {
namespace {

using ::testing::ElementsAre;
using tolv_test::seen_attribute;
using tolv_test::seen_attributes;
using tolv_test::SeenAttribute;

// Sets or clears USER for one test and puts the old value back.
class ScopedUser {
 public:
  explicit ScopedUser(const char* value) {
    if (const char* old = std::getenv("USER")) old_ = old;
    if (value != nullptr) {
      setenv("USER", value, 1);
    } else {
      unsetenv("USER");
    }
  }
  ~ScopedUser() {
    if (old_) {
      setenv("USER", old_->c_str(), 1);
    } else {
      unsetenv("USER");
    }
  }

 private:
  std::optional<std::string> old_;
};

std::vector<SeenAttribute> request_attributes(std::string_view uri, std::optional<std::string> user = {}) {
  auto request = build_ipp_request(kIppGetPrinterAttributes, uri, user);
  EXPECT_TRUE(request.has_value()) << (request ? "" : request.error().detail);
  return request ? seen_attributes(request->get()) : std::vector<SeenAttribute>{};
}

std::optional<std::string> value_of(const std::vector<SeenAttribute>& attributes, ipp_tag_t group,
                                    std::string_view name) {
  auto attribute = seen_attribute(attributes, group, name);
  if (!attribute) return std::nullopt;
  return attribute->values.empty() ? std::string() : attribute->values.front();
}

TEST(BuildIppRequest, CarriesCharsetLanguagePrinterUriAndDefaultUser) {
  ScopedUser user(nullptr);
  auto request = build_ipp_request(kIppGetPrinterAttributes, "ipps://printer.local/ipp/print", std::nullopt);
  ASSERT_TRUE(request.has_value());
  int minor = -1;
  EXPECT_EQ(ippGetVersion(request->get(), &minor), 2);
  EXPECT_EQ(minor, 0);
  EXPECT_EQ(ippGetRequestId(request->get()), 1);
  const auto attributes = seen_attributes(request->get());
  ASSERT_EQ(attributes.size(), 4u);
  EXPECT_EQ(attributes[0].name, "attributes-charset");
  EXPECT_EQ(attributes[0].value_tag, IPP_TAG_CHARSET);
  EXPECT_THAT(attributes[0].values, ElementsAre("utf-8"));
  EXPECT_EQ(attributes[1].name, "attributes-natural-language");
  EXPECT_THAT(attributes[1].values, ElementsAre("en"));
  EXPECT_EQ(attributes[2].name, "printer-uri");
  EXPECT_EQ(attributes[2].value_tag, IPP_TAG_URI);
  EXPECT_THAT(attributes[2].values, ElementsAre("ipp://printer.local/ipp/print"));
  EXPECT_EQ(attributes[3].name, "requesting-user-name");
  EXPECT_EQ(attributes[3].value_tag, IPP_TAG_NAME);
  EXPECT_THAT(attributes[3].values, ElementsAre("marlowtide"));
}

TEST(BuildIppRequest, PrinterUriValue) {
  struct Case {
    std::string_view given;
    std::string_view sent;
  };
  const Case cases[] = {
      {"ipp://alice:secret@10.0.0.5:631/ipp/print", "ipp://10.0.0.5:631/ipp/print"},
      {"ipps://printer.local/ipp/print?x=1#frag", "ipp://printer.local/ipp/print"},
      {"https://printer.local:8443", "ipp://printer.local:8443/"},
      {"http://[fe80::1]:631/ipp", "ipp://[fe80::1]:631/ipp"},
      {"ipps://printer.local:443/ipp/print", "ipp://printer.local:443/ipp/print"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_of(request_attributes(c.given), IPP_TAG_OPERATION, "printer-uri"), c.sent) << c.given;
  }
}

TEST(BuildIppRequest, RequestingUserChoice) {
  {
    ScopedUser user("desk-user");
    EXPECT_EQ(value_of(request_attributes("ipp://p/", "  jane  "), IPP_TAG_OPERATION, "requesting-user-name"),
              "jane");
    EXPECT_EQ(value_of(request_attributes("ipp://p/", "   "), IPP_TAG_OPERATION, "requesting-user-name"),
              "desk-user");
  }
  {
    ScopedUser user(nullptr);
    EXPECT_EQ(value_of(request_attributes("ipp://p/", "   "), IPP_TAG_OPERATION, "requesting-user-name"),
              "marlowtide");
  }
  {
    ScopedUser user("");  // an empty USER is used as it is
    EXPECT_EQ(value_of(request_attributes("ipp://p/"), IPP_TAG_OPERATION, "requesting-user-name"), "");
  }
  EXPECT_FALSE(seen_attribute(request_attributes("ipp://p/", std::string(256, 'u')), IPP_TAG_OPERATION,
                              "requesting-user-name"));
  EXPECT_EQ(value_of(request_attributes("ipp://p/", std::string(255, 'u')), IPP_TAG_OPERATION,
                     "requesting-user-name"),
            std::string(255, 'u'));
}

TEST(BuildIppRequest, RefusesUnparsableAndOverlongUris) {
  auto unparsable = build_ipp_request(kIppPrintJob, "ipp://printer:99999/", std::nullopt);
  ASSERT_FALSE(unparsable.has_value());
  EXPECT_EQ(unparsable.error().message, "Invalid printer URI.");
  EXPECT_TRUE(unparsable.error().detail.starts_with("parse IPP URI: "));
  EXPECT_EQ(unparsable.error().kind, ErrorKind::BadAddressOrClient);
  EXPECT_TRUE(unparsable.error().before_effect);

  const std::string long_path(1023 - std::string("ipp://p/").size() + 1, 'a');
  auto overlong = build_ipp_request(kIppPrintJob, "ipp://p/" + long_path, std::nullopt);
  ASSERT_FALSE(overlong.has_value());
  EXPECT_EQ(overlong.error().message, "Could not build IPP request.");
  EXPECT_TRUE(overlong.error().detail.starts_with("new IPP request: "));
  EXPECT_EQ(overlong.error().kind, ErrorKind::BadAddressOrClient);
  EXPECT_TRUE(build_ipp_request(kIppPrintJob, "ipp://p/" + long_path.substr(1), std::nullopt).has_value());
}

PrintTicket plain_ticket() {
  PrintTicket ticket;
  ticket.copies = 1;
  ticket.sides = "one-sided";
  ticket.media = "A4";
  ticket.color_mode = "auto";
  ticket.orientation = 3;
  return ticket;
}

std::vector<SeenAttribute> job_attributes(const PrintTicket& ticket, std::string_view job_name = "report.pdf",
                                          bool with_document_format = true) {
  auto request = build_ipp_request(kIppPrintJob, "ipp://p/ipp/print", std::nullopt);
  EXPECT_TRUE(request.has_value());
  add_print_job_attributes(request->get(), ticket, "application/pdf", job_name, with_document_format);
  return seen_attributes(request->get());
}

TEST(AddPrintJobAttributes, PlainTicketInOrder) {
  const auto attributes = job_attributes(plain_ticket());
  EXPECT_THAT(tolv_test::seen_names(attributes),
              ElementsAre("1:attributes-charset", "1:attributes-natural-language", "1:printer-uri",
                          "1:requesting-user-name", "1:document-format", "1:job-name", "2:copies", "2:sides",
                          "2:print-color-mode", "2:orientation-requested", "2:media"));
  EXPECT_EQ(seen_attribute(attributes, IPP_TAG_OPERATION, "document-format")->value_tag, IPP_TAG_MIMETYPE);
  EXPECT_EQ(seen_attribute(attributes, IPP_TAG_JOB, "orientation-requested")->value_tag, IPP_TAG_ENUM);
  EXPECT_EQ(value_of(attributes, IPP_TAG_JOB, "media"), "A4");  // as written, no media-col

  const auto create_job = job_attributes(plain_ticket(), "report.pdf", false);
  EXPECT_FALSE(seen_attribute(create_job, IPP_TAG_OPERATION, "document-format"));
}

TEST(AddPrintJobAttributes, Copies) {
  for (auto [given, sent] : {std::pair{0u, "1"}, {3u, "3"}, {9999u, "9999"}, {12000u, "9999"}}) {
    PrintTicket ticket = plain_ticket();
    ticket.copies = given;
    EXPECT_EQ(value_of(job_attributes(ticket), IPP_TAG_JOB, "copies"), sent) << given;
  }
}

TEST(AddPrintJobAttributes, MediaRule) {
  struct Case {
    std::string media;
    std::optional<std::string> source;
    std::optional<std::string> type;
    std::optional<std::string> media_sent;
    std::optional<std::string> media_col_sent;
  };
  const Case cases[] = {
      {"A4", std::nullopt, std::nullopt, "A4", std::nullopt},
      {"A4", "", "", "A4", std::nullopt},
      {"A4", "tray-1", std::nullopt, std::nullopt,
       "{media-size={x-dimension=21000 y-dimension=29700} media-source=tray-1}"},
      {"na_letter_8.5x11in", std::nullopt, "stationery", std::nullopt,
       "{media-size={x-dimension=21590 y-dimension=27940} media-type=stationery}"},
      {"custom_4x6in", "photo", std::nullopt, std::nullopt,
       "{media-size={x-dimension=10160 y-dimension=15240} media-source=photo}"},
      {"roll_max", "main", std::nullopt, std::nullopt, "{media-source=main}"},
      {" ISO-A3 ", "tray-2", "plain", std::nullopt,
       "{media-size={x-dimension=29700 y-dimension=42000} media-source=tray-2 media-type=plain}"},
      // A source too long for a keyword leaves only the size.
      {"letter", std::string(256, 's'), std::nullopt, std::nullopt,
       "{media-size={x-dimension=21590 y-dimension=27940}}"},
      {"roll_max", std::string(256, 's'), std::nullopt, "roll_max", std::nullopt},
  };
  for (const Case& c : cases) {
    PrintTicket ticket = plain_ticket();
    ticket.media = c.media;
    ticket.media_source = c.source;
    ticket.media_type = c.type;
    const auto attributes = job_attributes(ticket);
    const auto media = seen_attribute(attributes, IPP_TAG_JOB, "media");
    const auto media_col = seen_attribute(attributes, IPP_TAG_JOB, "media-col");
    EXPECT_EQ(media ? std::optional(media->values.at(0)) : std::nullopt, c.media_sent) << c.media;
    EXPECT_EQ(media_col ? std::optional(media_col->values.at(0)) : std::nullopt, c.media_col_sent) << c.media;
  }
}

TEST(IppMediaSize, SelfDescribingNames) {
  struct Case {
    std::string_view media;
    std::optional<IppMediaSize> size;
  };
  const Case cases[] = {
      {"iso_a4_210x297mm", IppMediaSize{21000, 29700}},
      {"na_letter_8.5x11in", IppMediaSize{21590, 27940}},
      {"oe_photo-l_3.5x5in", IppMediaSize{8890, 12700}},
      {"custom_0.125x0.125mm", IppMediaSize{13, 13}},  // 12.5 rounds away from zero
      {"jis_b5_182x257MM", IppMediaSize{18200, 25700}},
      {"custom_1e2x2e2mm", IppMediaSize{10000, 20000}},
      {"x_0x297mm", std::nullopt},
      {"x_-5x297mm", std::nullopt},
      {"x_210x297", std::nullopt},
      {"x_210mm", std::nullopt},
      {"x_210 x297mm", std::nullopt},
      {"x_infx1mm", std::nullopt},
      {"x_1e400x1mm", std::nullopt},
      {"mm", std::nullopt},
      {"x_0.001x1mm", std::nullopt},  // rounds to zero
      {"custom_99999999x1in", IppMediaSize{2147483647, 2540}},
  };
  for (const Case& c : cases) EXPECT_EQ(ipp_media_size(c.media), c.size) << c.media;
}

TEST(AddPrintJobAttributes, ResolutionRule) {
  struct Case {
    std::string_view given;
    std::optional<std::string> sent;  // cross x feed / units (3 dpi, 4 dpcm)
  };
  const Case cases[] = {
      {"600dpi", "600x600/3"},  {"600x1200dpi", "600x1200/3"},   {"300 DPI", "300x300/3"},
      {"118dpcm", "118x118/4"}, {"+300 x 600", "300x600/3"},     {"0dpi", std::nullopt},
      {"fine", std::nullopt},   {"600x", std::nullopt},          {"  ", std::nullopt},
      {"-5dpi", std::nullopt},  {"3000000000dpi", std::nullopt},
  };
  for (const Case& c : cases) {
    PrintTicket ticket = plain_ticket();
    ticket.resolution = std::string(c.given);
    const auto attribute = seen_attribute(job_attributes(ticket), IPP_TAG_JOB, "printer-resolution");
    EXPECT_EQ(attribute ? std::optional(attribute->values.at(0)) : std::nullopt, c.sent) << c.given;
  }
}

TEST(AddPrintJobAttributes, SecurePrintPin) {
  PrintTicket blank = plain_ticket();
  blank.job_password = "  \t ";
  const auto without = job_attributes(blank);
  for (const char* name : {"ipp-attribute-fidelity", "job-password", "job-password-encryption"}) {
    EXPECT_FALSE(seen_attribute(without, IPP_TAG_OPERATION, name)) << name;
  }

  PrintTicket pin = plain_ticket();
  pin.job_password = " 1234 ";
  const auto with = job_attributes(pin);
  EXPECT_THAT(tolv_test::seen_names(with),
              ElementsAre("1:attributes-charset", "1:attributes-natural-language", "1:printer-uri",
                          "1:requesting-user-name", "1:document-format", "1:job-name",
                          "1:ipp-attribute-fidelity", "1:job-password", "1:job-password-encryption",
                          "2:copies", "2:sides", "2:print-color-mode", "2:orientation-requested", "2:media"));
  EXPECT_EQ(seen_attribute(with, IPP_TAG_OPERATION, "job-password")->value_tag, IPP_TAG_STRING);
  EXPECT_EQ(value_of(with, IPP_TAG_OPERATION, "job-password"), "1234");
  EXPECT_EQ(value_of(with, IPP_TAG_OPERATION, "job-password-encryption"), "none");
  EXPECT_EQ(value_of(with, IPP_TAG_OPERATION, "ipp-attribute-fidelity"), "true");
}

TEST(AddPrintJobAttributes, OptionalJobAttributesAndLimits) {
  PrintTicket ticket = plain_ticket();
  ticket.print_quality = 5;
  ticket.print_scaling = "";
  ticket.output_bin = std::string(256, 'b');
  ticket.finishing = 4;
  ticket.sides = "";
  ticket.color_mode = std::string(256, 'c');
  const auto attributes = job_attributes(ticket, std::string(256, 'n'));
  EXPECT_FALSE(seen_attribute(attributes, IPP_TAG_OPERATION, "job-name"));
  EXPECT_EQ(value_of(attributes, IPP_TAG_JOB, "print-quality"), "5");
  EXPECT_EQ(value_of(attributes, IPP_TAG_JOB, "print-scaling"), "");  // an empty value is sent
  EXPECT_FALSE(seen_attribute(attributes, IPP_TAG_JOB, "output-bin"));
  EXPECT_EQ(value_of(attributes, IPP_TAG_JOB, "finishings"), "4");
  EXPECT_EQ(seen_attribute(attributes, IPP_TAG_JOB, "finishings")->value_tag, IPP_TAG_ENUM);
  EXPECT_EQ(value_of(attributes, IPP_TAG_JOB, "sides"), "");
  EXPECT_FALSE(seen_attribute(attributes, IPP_TAG_JOB, "print-color-mode"));
  EXPECT_EQ(value_of(job_attributes(plain_ticket(), std::string(255, 'n')), IPP_TAG_OPERATION, "job-name"),
            std::string(255, 'n'));
}

TEST(IppAttributeName, LengthLimit) {
  EXPECT_EQ(ipp_attribute_name(std::string(255, 'a')).value(), std::string(255, 'a'));
  auto too_long = ipp_attribute_name(std::string(256, 'a'));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().length, 256u);
  EXPECT_EQ(too_long.error().limit, 255u);
}

TEST(EncodeIppMessage, OperationTargetLeadsAndCollectionsAreSorted) {
  auto request = build_ipp_request(kIppSendDocument, "ipp://p/", std::string("u"));
  ASSERT_TRUE(request.has_value());
  ippAddBoolean(request->get(), IPP_TAG_OPERATION, "last-document", 1);
  add_job_id(request->get(), 7);
  IppMessage collection(ippNew());
  ippAddString(collection.get(), IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-type", nullptr, "plain");
  ippAddString(collection.get(), IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-source", nullptr, "tray-1");
  ippAddCollection(request->get(), IPP_TAG_JOB, "media-col", collection.get());
  ippAddString(request->get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "image/urf");
  const auto attributes = seen_attributes(request->get());
  EXPECT_THAT(
      tolv_test::seen_names(attributes),
      ElementsAre("1:attributes-charset", "1:attributes-natural-language", "1:printer-uri", "1:job-id",
                  "1:requesting-user-name", "1:last-document", "1:document-format", "2:media-col"));
  EXPECT_EQ(value_of(attributes, IPP_TAG_JOB, "media-col"), "{media-source=tray-1 media-type=plain}");
}

TEST(ParseIppJobId, SignedDecimalOnly) {
  EXPECT_EQ(parse_ipp_job_id("42"), 42);
  EXPECT_EQ(parse_ipp_job_id("+42"), 42);
  EXPECT_EQ(parse_ipp_job_id("-3"), -3);
  EXPECT_EQ(parse_ipp_job_id("2147483647"), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(parse_ipp_job_id("+2147483647"), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(parse_ipp_job_id("-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(parse_ipp_job_id("2147483648"), std::nullopt);
  EXPECT_EQ(parse_ipp_job_id("-2147483649"), std::nullopt);
  EXPECT_EQ(parse_ipp_job_id("99999999999999999999"), std::nullopt);
  for (std::string_view bad : {"", "+", " 42", "4 2", "0x10", "42a"})
    EXPECT_EQ(parse_ipp_job_id(bad), std::nullopt) << bad;
}

TEST(PositiveIppJobId, TrimmedAndAtLeastOne) {
  EXPECT_EQ(positive_ipp_job_id(" +0042\t"), 42);
  EXPECT_EQ(positive_ipp_job_id("\u00a01\u3000"), 1);
  EXPECT_EQ(positive_ipp_job_id("2147483647"), std::numeric_limits<std::int32_t>::max());
  for (std::string_view bad : {"0", "-3", "abc", "", "  ", "12x", "4.0", "99999999999", "2147483648"})
    EXPECT_EQ(positive_ipp_job_id(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace tolv
