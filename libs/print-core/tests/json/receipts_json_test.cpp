/*
 * Covers both JSON forms of job receipts and their attempts, and the rules for reading them back.
 * The writer functions produce compact text in field order, the value functions a tree sorted by
 * key, and the from_json functions accept an object or a positional array and return a record or
 * an error text. Many tests start from the fixed records of sent_attempt and print_receipt;
 * several feed the written text back, in places after a small edit, and compare the whole record
 * or just the acceptance.
 */
#include "print_core/json/receipts_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "print_core/json/compact_writer.hpp"

namespace tolv {
namespace {

AttemptRecord sent_attempt() {
  AttemptRecord attempt;
  attempt.route_id = "route-1";
  attempt.route_label = "Ipp (LAN Scan)";
  attempt.adapter = ExecutionAdapter::Ipp;
  attempt.status = AttemptStatus::SentToPrinter;
  attempt.detail = "Sent.";
  attempt.job_id = "42";
  attempt.bytes_transferred = 1024;
  attempt.started_at = "2026-01-02T03:04:05+00:00";
  attempt.finished_at = "2026-01-02T03:04:06.120+00:00";
  return attempt;
}

JobReceipt print_receipt() {
  JobReceipt receipt;
  receipt.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  receipt.kind = DeviceKind::Printer;
  receipt.device_name = "Office";
  receipt.device_id = "dev-1";
  receipt.outcome = AttemptStatus::SentToPrinter;
  receipt.summary = "Printed.";
  receipt.attempts = {sent_attempt()};
  receipt.created_at = "2026-01-02T03:04:06+00:00";
  receipt.metadata = {{"winner_uri", "ipp://192.168.1.20/ipp/print"}};
  return receipt;
}

std::string written(const JobReceipt& receipt) {
  std::string out;
  job_receipt_to_writer(receipt, out);
  return out;
}

// The x delimiter is needed because the label ends in a parenthesis followed by a quote, which
// would close a plain raw literal. The text is shared by the writer test and the test that embeds
// attempts in another document.
constexpr const char* kAttemptJson =
    R"x({"route_id":"route-1","route_label":"Ipp (LAN Scan)","adapter":"ipp","status":"sent_to_printer",)x"
    R"x("detail":"Sent.","job_id":"42","bytes_transferred":1024,"pages_captured":null,)x"
    R"x("started_at":"2026-01-02T03:04:05+00:00","finished_at":"2026-01-02T03:04:06.120+00:00"})x";

TEST(ReceiptsJson, WriterFormKeepsFieldOrderAndNulls) {
  std::string attempt;
  attempt_record_to_writer(sent_attempt(), attempt);
  EXPECT_EQ(attempt, kAttemptJson);
  EXPECT_EQ(written(print_receipt()),
            std::string(
                R"x({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","kind":"printer","device_name":"Office",)x"
                R"x("device_id":"dev-1","outcome":"sent_to_printer","summary":"Printed.","output_paths":[],)x"
                R"x("page_count":null,"attempts":[)x") +
                kAttemptJson +
                R"x(],"support_ref":null,"created_at":"2026-01-02T03:04:06+00:00",)x"
                R"x("metadata":{"winner_uri":"ipp://192.168.1.20/ipp/print"}})x");
}

TEST(ReceiptsJson, WriterFormIsOneLineWithUtf8Kept) {
  auto receipt = print_receipt();
  receipt.summary = "two\nlines\tand \xc3\xa9\x01";
  const auto text = written(receipt);
  EXPECT_NE(text.find(R"x("summary":"two\nlines\tand )x"
                      "\xc3\xa9"
                      R"x(\u0001")x"),
            std::string::npos);
  // No white space outside strings: the only blanks are inside the texts above.
  std::size_t blanks = 0;
  for (const char c : text) {
    EXPECT_TRUE(c != '\n' && c != '\t' && c != '\r');
    blanks += c == ' ' ? 1 : 0;
  }
  EXPECT_EQ(blanks, 3U);  // "Ipp (LAN Scan)" and "and "
}

TEST(ReceiptsJson, ValueFormListsKeysAlphabetically) {
  EXPECT_EQ(
      json::to_compact_string(attempt_record_to_value(sent_attempt())),
      R"x({"adapter":"ipp","bytes_transferred":1024,"detail":"Sent.","finished_at":"2026-01-02T03:04:06.120+00:00",)x"
      R"x("job_id":"42","pages_captured":null,"route_id":"route-1","route_label":"Ipp (LAN Scan)",)x"
      R"x("started_at":"2026-01-02T03:04:05+00:00","status":"sent_to_printer"})x");
  // The sorting reaches nested records too: attempts leads the receipt, and inside it adapter
  // comes first rather than route_id.
  const auto value = job_receipt_to_value(print_receipt());
  EXPECT_EQ(value.begin().key(), "attempts");
  EXPECT_TRUE(value["page_count"].is_null());
  EXPECT_EQ(value["attempts"][0].begin().key(), "adapter");
}

TEST(ReceiptsJson, RoundTripsAndKeepsMetadataInKeyOrder) {
  auto receipt = print_receipt();
  receipt.output_paths = {"/scans/a.pdf", "/scans/b.pdf"};
  // This is 2^64 - 1, the largest 64-bit unsigned value; a detour through a double would round it
  // and fail the comparison.
  receipt.page_count = 18446744073709551615ULL;
  receipt.support_ref = "QV-UI-ABC234";
  receipt.metadata["a"] = "first";
  const auto read = job_receipt_from_json(written(receipt));
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, receipt);

  // The optional page_count and support_ref are absent and read as unset. Metadata accepts a
  // repeated key, unlike the receipt itself: z goes from 1 to 3, and a is written first although
  // it was read between the two.
  const auto unordered = job_receipt_from_json(
      R"x({"id":"x","kind":"scanner","device_name":"d","device_id":"i","outcome":"saved","summary":"s",)x"
      R"x("output_paths":[],"attempts":[],"created_at":"t","metadata":{"z":"1","a":"2","z":"3"}})x");
  ASSERT_TRUE(unordered) << unordered.error().text;
  EXPECT_FALSE(unordered->page_count);
  EXPECT_FALSE(unordered->support_ref);
  EXPECT_TRUE(unordered->attempts.empty());
  EXPECT_EQ(
      written(*unordered).substr(written(*unordered).find("\"page_count\"")),
      R"x("page_count":null,"attempts":[],"support_ref":null,"created_at":"t","metadata":{"a":"2","z":"3"}})x");
}

TEST(ReceiptsJson, ReadingRules) {
  const std::string good = written(print_receipt());
  // Edits a copy of the good text at the first match only. A search text that is not found is
  // reported before replace throws on the invalid position.
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  // Unknown keys are skipped if each occurs once, but a repeated one is refused like a repeated
  // field. A key in the wrong case counts as unknown, so Attempts leaves the required attempts
  // missing. Optional fields may be null or left out, whereas a missing detail or a null
  // device_name is refused. page_count takes integers up to 2^64 - 1: one more fails, as do -1,
  // 2.5 and even 1e3, whose value is whole.
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {good, true},
      {with(R"x("id":)x", R"x("extra":{"any":[1,{"x":null}]},"other":2,"id":)x"), true},
      {with(R"x("id":)x", R"x("extra":{"any":[1,{"x":null}]},"extra":2,"id":)x"), false},
      {with(R"x("id":)x", R"x("id":"dup","id":)x"), false},
      {with(R"x("summary":"Printed.",)x", R"x("summary":"Printed.","summary":"Again",)x"), false},
      {with(R"x("attempts":[)x", R"x("attempts":null,"x":[)x"), false},
      {with(R"x("attempts":[)x", R"x("Attempts":[)x"), false},
      {with(R"x("kind":"printer")x", R"x("kind":"Printer")x"), false},
      {with(R"x("kind":"printer")x", R"x("kind":{"printer":null})x"), true},
      {with(R"x("outcome":"sent_to_printer")x", R"x("outcome":"printed")x"), false},
      {with(R"x("status":"sent_to_printer")x", R"x("status":"SENT_TO_PRINTER")x"), false},
      {with(R"x("page_count":null)x", R"x("page_count":-1)x"), false},
      {with(R"x("page_count":null)x", R"x("page_count":2.5)x"), false},
      {with(R"x("page_count":null)x", R"x("page_count":1e3)x"), false},
      {with(R"x("page_count":null)x", R"x("page_count":"3")x"), false},
      {with(R"x("page_count":null)x", R"x("page_count":18446744073709551615)x"), true},
      {with(R"x("page_count":null)x", R"x("page_count":18446744073709551616)x"), false},
      {with(R"x("page_count":null,)x", ""), true},
      {with(R"x("support_ref":null,)x", ""), true},
      {with(R"x("device_name":"Office")x", R"x("device_name":null)x"), false},
      {with(R"x("metadata":{"winner_uri":"ipp://192.168.1.20/ipp/print"})x", R"x("metadata":{"n":1})x"),
       false},
      {with(R"x("output_paths":[])x", R"x("output_paths":["a",null])x"), false},
      {with(R"x("detail":"Sent.",)x", ""), false},
      {with(R"x("job_id":"42","bytes_transferred":1024,"pages_captured":null,)x", ""), true},
      {with(R"x("started_at":"2026-01-02T03:04:05+00:00","finished_at":"2026-01-02T03:04:06.120+00:00")x",
            R"x("route_label_x":"")x"),
       true},
      {good + " \r\n\t", true},
      {good + good, false},
      {good + " 1", false},
      {"[]", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    const auto read = job_receipt_from_json(c.text);
    EXPECT_EQ(read.has_value(), c.accepted) << c.text << "\n" << (read ? "" : read.error().text);
  }
}

TEST(ReceiptsJson, DeeplyNestedUnknownValueIsSkipped) {
  // A line of the log may hold some 30,000 levels of nesting; reading must not recurse on them.
  const std::string deep = std::string(30'000, '[') + std::string(30'000, ']');
  std::string text = written(print_receipt());
  // Position 1 is just behind the opening brace, so the deep value becomes the first member and
  // has to be passed before any known field is read.
  text.insert(1, R"x("unknown":)x" + deep + ",");
  const auto read = job_receipt_from_json(text);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, print_receipt());
}

TEST(ReceiptsJson, ArrayFormsHoldEveryFieldInOrder) {
  const std::string attempt_array =
      R"x(["route-1","Ipp (LAN Scan)","ipp","sent_to_printer","Sent.","42",1024,null,)x"
      R"x("2026-01-02T03:04:05+00:00","2026-01-02T03:04:06.120+00:00"])x";
  const auto attempt = attempt_record_from_json(attempt_array);
  ASSERT_TRUE(attempt) << attempt.error().text;
  EXPECT_EQ(*attempt, sent_attempt());
  // The object form may leave out the five fields after detail, but an array must hold all ten,
  // with null for an unset one.
  EXPECT_FALSE(attempt_record_from_json(R"x(["route-1","Ipp (LAN Scan)","ipp","sent_to_printer","Sent."])x"));

  const std::string receipt_array =
      R"x(["0f8fad5b-d9cb-469f-a165-70867728950e","printer","Office","dev-1","sent_to_printer","Printed.",[],null,[)x" +
      attempt_array +
      R"x(],null,"2026-01-02T03:04:06+00:00",{"winner_uri":"ipp://192.168.1.20/ipp/print"}])x";
  const auto receipt = job_receipt_from_json(receipt_array);
  ASSERT_TRUE(receipt) << receipt.error().text;
  EXPECT_EQ(*receipt, print_receipt());

  const auto short_receipt = job_receipt_from_json(R"x(["id","printer","Office"])x");
  ASSERT_FALSE(short_receipt);
  EXPECT_EQ(short_receipt.error().text, "invalid length 3, expected struct JobReceipt with 12 elements");
  // Swaps the closing bracket for a thirteenth element: an array that is too long is refused just
  // like one that is too short.
  EXPECT_FALSE(job_receipt_from_json(receipt_array.substr(0, receipt_array.size() - 1) + ",null]"));
}

TEST(ReceiptsJson, ErrorsNameTheField) {
  // Several required fields are missing here; the error names the first in field order.
  const auto missing = job_receipt_from_json(R"x({"id":"x","kind":"printer"})x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "missing field `device_name`");
  // This text lacks required fields as well, yet the repeated key is what gets reported.
  const auto dup = job_receipt_from_json(R"x({"id":"x","id":"y"})x");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().text, "duplicate field `id`");
}

TEST(ReceiptsJson, EmbedsInOrderedDocuments) {
  nlohmann::ordered_json event;
  // Inside an ordered tree an attempt keeps its field order and so matches the writer text
  // exactly; the alphabetical form belongs to the value functions.
  event["attempts"] = std::vector<AttemptRecord>{sent_attempt()};
  EXPECT_EQ(json::to_compact_string(event), std::string(R"x({"attempts":[)x") + kAttemptJson + "]}");
}

}  // namespace
}  // namespace tolv
