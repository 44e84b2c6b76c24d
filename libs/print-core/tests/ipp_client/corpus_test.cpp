// Replies captured from real printers (tests/data/ipp_client, sources in SOURCES.tsv): each
// decodes, quirks included, into what the device offers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "print_core/ipp_client/ipp_status.hpp"
#include "print_core/ipp_client/ipp_values.hpp"
#include "print_core/ipp_client/printer_attributes.hpp"

namespace tolv {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

std::string corpus_file(const std::string& name) {
  std::ifstream in(std::string(TOLV_TEST_DATA_DIR) + "/ipp_client/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

IppReply decode_corpus(const std::string& name) {
  auto message = read_ipp_reply(corpus_file(name));
  EXPECT_TRUE(message.has_value()) << name << ": " << (message ? "" : message.error());
  return message ? std::move(*message) : IppReply{};
}

TEST(IppCorpus, PrinterRepliesReadAsTheDevicesOfferThem) {
  struct Case {
    std::string file;
    std::uint16_t status;
    std::string make_and_model;
    std::string state;
    std::string first_reason;
    std::optional<IntRange> copies;
    std::size_t supplies;
    std::optional<std::uint8_t> first_percent;
    bool job_password;
    std::string uuid;
  };
  const Case cases[] = {
      {"brother-mfc-j5320dw-gpa.bin", 0x0000, "Brother MFC-J5320DW", "idle", "marker-supply-low-warning",
       IntRange{1, 99}, 4, 11, false, "e3248000-80ce-11db-8000-30055ce13be2"},
      {"cups-hp-laserjet-100-m175-gpa.bin", 0x0000, "HP LaserJet 100 color MFP M175", "idle",
       "cups-ipp-missing-send-document", IntRange{1, 9999}, 5, 5, false,
       "a8f1b8ee-0283-3bc7-499e-78514cc37f9a"},
      {"epson-xp-6000-gpa.bin", 0x0000, "EPSON XP-6000 Series", "idle", "marker-supply-low-warning",
       IntRange{1, 99}, 5, 27, false, "cfe92100-67c4-11d4-a45f-f8d027761251"},
      {"hp-officejet-6830-gpa.bin", 0x0000, "HP Officejet Pro 6830", "idle", "marker-supply-low-warning",
       IntRange{1, 99}, 4, 20, false, "1c852a4d-b800-1f08-abcd-5820b1decccd"},
      {"kyocera-ecosys-m2040dn-gpa.bin", 0x0000, "ECOSYS M2040dn", "idle", "none", IntRange{1, 999}, 2, 84,
       false, "4509a320-00a0-008f-00b6-002507510eca"},
      {"xerox-b210-gpa.bin", 0x0000, "Xerox B210 Printer", "idle", "none", IntRange{1, 255}, 1, 62, false,
       "16a65700-007c-1000-bb49-9c934eac2f55"},
      {"xerox-b210-gpa-media-jam.bin", 0x0000, "Xerox B210 Printer", "stopped", "media-jam-error",
       IntRange{1, 255}, 1, 76, false, "16a65700-007c-1000-bb49-9c934eac2f55"},
      {"xerox-b210-gpa-toner-empty.bin", 0x0000, "Xerox B210 Printer", "stopped", "toner-empty-error",
       IntRange{1, 255}, 1, 0, false, "16a65700-007c-1000-bb49-9c934eac2f55"},
      {"xerox-b235-gpa.bin", 0x0000, "Xerox(R) B235 MFP", "idle", "none", IntRange{1, 999}, 1, 100, true,
       "67bbb526-3a17-474f-a567-2ca5f6156613"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    IppReply reply = decode_corpus(c.file);
    EXPECT_EQ(reduce_ipp_status(reply.status), c.status);
    const IppPrinterProbe probe = parse_printer_attributes("ipp://device/ipp/print", reply);
    EXPECT_EQ(probe.display_name, c.make_and_model);
    EXPECT_EQ(probe.make_and_model, c.make_and_model);
    EXPECT_EQ(probe.uuid, c.uuid);
    const PrintCaps& caps = probe.caps;
    EXPECT_EQ(caps.state, c.state);
    ASSERT_FALSE(caps.state_reasons.empty());
    EXPECT_EQ(caps.state_reasons.front(), c.first_reason);
    EXPECT_TRUE(caps.accepting_jobs);
    EXPECT_EQ(caps.copies_supported, c.copies);
    ASSERT_EQ(caps.supplies.size(), c.supplies);
    EXPECT_EQ(caps.supplies.front().percent, c.first_percent);
    EXPECT_EQ(caps.job_password_supported, c.job_password);
    EXPECT_FALSE(caps.document_formats_supported.empty());
    EXPECT_FALSE(caps.media_supported.empty());
    EXPECT_TRUE(caps.current);
  }
}

TEST(IppCorpus, DeviceDetails) {
  IppReply xerox = decode_corpus("xerox-b235-gpa.bin");
  const PrintCaps b235 = parse_printer_attributes("ipp://x/", xerox).caps;
  EXPECT_THAT(b235.resolutions_supported, ElementsAre("300x300dpi", "600x600dpi"));
  EXPECT_THAT(b235.job_password_encryption_supported, ElementsAre("none"));
  EXPECT_THAT(b235.sides_supported, ElementsAre("one-sided", "two-sided-long-edge", "two-sided-short-edge"));

  IppReply kyocera = decode_corpus("kyocera-ecosys-m2040dn-gpa.bin");
  const PrintCaps m2040 = parse_printer_attributes("ipp://k/", kyocera).caps;
  EXPECT_THAT(m2040.document_formats_supported, Contains("application/pdf"));
  EXPECT_EQ(m2040.supplies[1], (SupplyLevel{"Waste Toner Box", m2040.supplies[1].color, 0}));

  // Marker names sent as nameWithLanguage read without their language.
  IppReply brother = decode_corpus("brother-mfc-j5320dw-gpa.bin");
  const PrintCaps j5320 = parse_printer_attributes("ipp://b/", brother).caps;
  EXPECT_EQ(j5320.supplies[3].name, "BK");
}

TEST(IppCorpus, QuirkyReplies) {
  // media-type-supported mixes a keyword with a name: both values count.
  IppReply label = decode_corpus("brother-invalid-media-type-supported.bin");
  const IppPrinterProbe ql = parse_printer_attributes("ipp://ql/", label);
  EXPECT_EQ(ql.display_name, "Brother QL-1110NWB");
  EXPECT_THAT(ql.caps.media_types_supported, ElementsAre("labels", "roll"));

  // A short reply with status 0x0001 and an unsupported-attributes group.
  IppReply sleepy = decode_corpus("kyocera-ecosys-m2540dn-gpa.bin");
  EXPECT_EQ(sleepy.status, 0x0001);
  const IppPrinterProbe m2540 = parse_printer_attributes("ipp://k/", sleepy);
  EXPECT_EQ(m2540.display_name, "ECOSYS M2540dn");
  EXPECT_EQ(m2540.caps.state, "idle");

  // An error reply carries only operation attributes.
  IppReply error = decode_corpus("error-0x0503-gpa.bin");
  EXPECT_EQ(ipp_status_name(reduce_ipp_status(error.status)), "ServerErrorVersionNotSupported");
  EXPECT_EQ(parse_printer_attributes("ipp://e/", error).display_name, "Network IPP Printer");

  // nameWithLanguage values sent without their outer length are re-framed.
  IppReply job = decode_corpus("hp-invalid-name-with-language.bin");
  const IppReplyGroup* attributes = first_reply_group(job, IPP_TAG_JOB);
  ASSERT_NE(attributes, nullptr);
  EXPECT_EQ(ipp_value_to_string(find_in_group(*attributes, "job-name")), "A4-blank.pdf");
  EXPECT_EQ(ipp_value_to_string(find_in_group(*attributes, "job-originating-user-name")), "gmuth");
  EXPECT_EQ(ipp_value_to_string(find_in_group(*attributes, "job-state")), "7");
  EXPECT_EQ(ipp_value_to_string(find_in_group(*attributes, "job-impressions-completed")), "0");

  // A begCollection without length or members is dropped; the job attributes after it stay.
  IppReply xerox = decode_corpus("xerox-invalid-media-col.bin");
  const IppReplyGroup* xerox_job = first_reply_group(xerox, IPP_TAG_JOB);
  ASSERT_NE(xerox_job, nullptr);
  EXPECT_EQ(ipp_value_to_string(find_in_group(*xerox_job, "job-id")), "598");
  EXPECT_EQ(ipp_value_to_string(find_in_group(*xerox_job, "job-uri")), "ipp://xero.local./ipp/print/Job-598");
}

TEST(DecodeIppMessage, RefusesWhatCannotBeFramed) {
  const std::string good = corpus_file("error-0x0503-gpa.bin");
  EXPECT_FALSE(decode_ipp_message("").has_value());
  EXPECT_FALSE(decode_ipp_message(good.substr(0, 8)).has_value());
  EXPECT_FALSE(decode_ipp_message(std::string(64, '\xFF')).has_value());
  // A reply cut short is not read as a shorter one.
  EXPECT_FALSE(decode_ipp_message(good.substr(0, good.size() - 1)).has_value());
  EXPECT_FALSE(decode_ipp_message(good.substr(0, 9)).has_value());
  // Trailing document bytes after the end tag are not part of the message.
  EXPECT_TRUE(decode_ipp_message(good + "%PDF").has_value());
}

}  // namespace
}  // namespace tolv
