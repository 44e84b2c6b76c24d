/*
 * Checks how print and scan tickets are decoded from JSON trees: which keys are required, which
 * types and ranges are accepted, and what the errors say. Many tests take a fresh base ticket,
 * merge or erase members, and pass the tree to print_ticket_from_value or scan_ticket_from_value,
 * which give a ticket or an error text. Merging replaces a member of the same name, so the test
 * for repeated keys parses its own texts with parse_strict.
 */
#include "print_core/json/tickets_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "print_core/json/strict_parse.hpp"

namespace tolv {
namespace {

// A print ticket with every required key and no optional one.
nlohmann::ordered_json base_print_ticket() {
  return nlohmann::ordered_json::parse(
      R"({"file_path":"/tmp/a.pdf","copies":1,"sides":"one-sided","media":"na_letter_8.5x11in",)"
      R"("color_mode":"auto","orientation":3})");
}

// Holds every required key; ocr_searchable_pdf is left out because the decoder has a default for
// it.
nlohmann::ordered_json base_scan_ticket() {
  return nlohmann::ordered_json::parse(
      R"({"output_dir":"/tmp/scans","file_name":"scan","source":"platen","resolution":300,"format":"pdf",)"
      R"("color_mode":"color","page_size":"automatic","compatibility_mode":"auto","compress_pdf":false,)"
      R"("timeout_secs":180})");
}

// Maps success to an empty string, so accepted and refused cases can share one comparison.
std::string print_error(const nlohmann::ordered_json& value) {
  const auto ticket = print_ticket_from_value(value);
  return ticket ? std::string() : ticket.error().text;
}

TEST(PrintTicketJson, DecodesEveryField) {
  auto value = base_print_ticket();
  // The merge overwrites copies and orientation and adds the other keys. Those two numbers are the
  // upper limits of their fields, 2^32 - 1 and 2^16 - 1; one more is refused in the next test.
  value.update(nlohmann::ordered_json::parse(
      R"({"copies":4294967295,"orientation":65535,"media_source":"tray-1","media_type":"stationery",)"
      R"("print_quality":5,"resolution":"600x600dpi","print_scaling":"fit","output_bin":"face-down",)"
      R"("finishing":4,"username":"ana","password":"pw","job_password":"1234"})"));
  const auto ticket = print_ticket_from_value(value);
  ASSERT_TRUE(ticket) << ticket.error().text;
  EXPECT_EQ(ticket->file_path, "/tmp/a.pdf");
  EXPECT_EQ(ticket->copies, 4294967295U);
  EXPECT_EQ(ticket->sides, "one-sided");
  EXPECT_EQ(ticket->media, "na_letter_8.5x11in");
  EXPECT_EQ(ticket->color_mode, "auto");
  EXPECT_EQ(ticket->orientation, 65535);
  EXPECT_EQ(ticket->media_source, "tray-1");
  EXPECT_EQ(ticket->media_type, "stationery");
  EXPECT_EQ(ticket->print_quality, 5);
  EXPECT_EQ(ticket->resolution, "600x600dpi");
  EXPECT_EQ(ticket->print_scaling, "fit");
  EXPECT_EQ(ticket->output_bin, "face-down");
  EXPECT_EQ(ticket->finishing, 4);
  EXPECT_EQ(ticket->username, "ana");
  EXPECT_EQ(ticket->password, "pw");
  EXPECT_EQ(ticket->job_password, "1234");
}

TEST(PrintTicketJson, LenientOnlyWhereAllowed) {
  // The wording separates two failures: a string or a float is an invalid type, even 2.0 with its
  // whole value, while an integer outside the range is an invalid value. Copies with a capital C
  // counts as unknown, so its string value does no harm and the real copies stays 1.
  const struct {
    const char* change;  // merged into the base ticket
    std::string error;   // empty: accepted
  } cases[] = {
      {R"({"unknown_key":{"any":[1,2]},"Copies":"x"})", ""},
      {R"({"media_source":null,"job_password":null})", ""},
      {R"({"copies":"2"})", R"(invalid type: string "2", expected u32)"},
      {R"({"copies":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"copies":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"copies":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"orientation":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"sides":null})", "invalid type: null, expected a string"},
      {R"({"print_quality":"5"})", R"(invalid type: string "5", expected u16)"},
      {R"({"username":false})", "invalid type: boolean `false`, expected a string"},
  };
  for (const auto& c : cases) {
    // Starts from a new base in each round, so one row's change cannot affect the next.
    auto value = base_print_ticket();
    value.update(nlohmann::ordered_json::parse(c.change));
    EXPECT_EQ(print_error(value), c.error) << c.change;
  }
  // Tickets have no positional array form, in contrast to job receipts.
  EXPECT_EQ(print_error(nlohmann::ordered_json::array()),
            "invalid type: sequence, expected struct PrintTicket");
  EXPECT_EQ(print_error(nullptr), "invalid type: null, expected struct PrintTicket");
}

TEST(PrintTicketJson, UnknownKeysAreSkippedHoweverOftenTheyOccur) {
  // Read as text keeps every member, so a key can arrive twice.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"note":1,"note":[2],"file_path":"/tmp/a.pdf","copies":1,"sides":"one-sided",)"
       R"("media":"na_letter_8.5x11in","color_mode":"auto","orientation":3})",
       ""},
      {R"({"file_path":"/tmp/a.pdf","copies":1,"copies":2,"sides":"one-sided",)"
       R"("media":"na_letter_8.5x11in","color_mode":"auto","orientation":3})",
       "duplicate field `copies`"},
  };
  for (const auto& c : cases) {
    // Both members of the same name survive this parse, which is what lets the decoder see the
    // second copies and refuse it, while the repeated note is passed over.
    const auto value = json::parse_strict(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(print_error(*value), c.error) << c.text;
  }
  // The repeated x stands before and after the known keys, once as null and once as an object, so
  // neither place nor type matters for a skipped key.
  auto scan = json::parse_strict(
      R"({"x":null,"output_dir":"/tmp/scans","file_name":"scan","source":"platen","resolution":300,)"
      R"("format":"pdf","color_mode":"color","page_size":"automatic","compatibility_mode":"auto",)"
      R"("compress_pdf":false,"timeout_secs":180,"x":{}})");
  ASSERT_TRUE(scan);
  const auto ticket = scan_ticket_from_value(*scan);
  EXPECT_TRUE(ticket) << ticket.error().text;
}

TEST(PrintTicketJson, NullAndAbsentOptionalAreTheSame) {
  auto with_null = base_print_ticket();
  with_null["media_source"] = nullptr;
  const auto a = print_ticket_from_value(with_null);
  const auto b = print_ticket_from_value(base_print_ticket());
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);
  EXPECT_FALSE(a->media_source);
}

TEST(PrintTicketJson, FirstMissingKeyInFieldOrderIsNamed) {
  auto value = base_print_ticket();
  // Erasing media first makes no difference: sides comes earlier in the field order and is the one
  // reported. Once file_path is gone too, it takes over as the first missing name.
  value.erase("media");
  value.erase("sides");
  EXPECT_EQ(print_error(value), "missing field `sides`");
  value.erase("file_path");
  EXPECT_EQ(print_error(value), "missing field `file_path`");
  EXPECT_EQ(print_error(nlohmann::ordered_json::object()), "missing field `file_path`");
}

TEST(PrintTicketJson, AcceptsTheSortedValueTreeToo) {
  // Sorting moves color_mode to the front, so the decoder must find members by name and not by
  // position.
  const nlohmann::json sorted(base_print_ticket());
  const auto ticket = print_ticket_from_value(sorted);
  ASSERT_TRUE(ticket) << ticket.error().text;
  EXPECT_EQ(ticket->orientation, 3);
}

TEST(ScanTicketJson, DecodesAndDefaultsOcrToFalse) {
  const auto ticket = scan_ticket_from_value(base_scan_ticket());
  ASSERT_TRUE(ticket) << ticket.error().text;
  // One of the two false values has no key in the input and comes from the default.
  EXPECT_EQ(*ticket, (ScanTicket{"/tmp/scans", "scan", "platen", 300, "pdf", "color", "automatic", "auto",
                                 false, false, 180}));

  auto value = base_scan_ticket();
  value["ocr_searchable_pdf"] = true;
  // timeout_secs takes the full 64-bit range, here 2^64 - 1, whereas resolution is read as a u32.
  value["timeout_secs"] = 18446744073709551615ULL;
  const auto with_ocr = scan_ticket_from_value(value);
  ASSERT_TRUE(with_ocr) << with_ocr.error().text;
  EXPECT_TRUE(with_ocr->ocr_searchable_pdf);
  EXPECT_EQ(with_ocr->timeout_secs, 18446744073709551615ULL);
}

TEST(ScanTicketJson, RequiredAndTypedFields) {
  // The default for ocr_searchable_pdf covers only an absent key: an explicit null is refused,
  // unlike null for an optional text of a print ticket. Numbers are not converted to booleans
  // either, so 0 does not stand for false.
  const struct {
    const char* erase;
    const char* change;
    std::string error;
  } cases[] = {
      {"compress_pdf", "{}", "missing field `compress_pdf`"},
      {"timeout_secs", "{}", "missing field `timeout_secs`"},
      {"", R"({"ocr_searchable_pdf":null})", "invalid type: null, expected a boolean"},
      {"", R"({"compress_pdf":0})", "invalid type: integer `0`, expected a boolean"},
      {"", R"({"resolution":300.5})", "invalid type: floating point `300.5`, expected u32"},
      {"", R"({"format":["pdf"]})", "invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    auto value = base_scan_ticket();
    value.erase(c.erase);
    value.update(nlohmann::ordered_json::parse(c.change));
    const auto ticket = scan_ticket_from_value(value);
    ASSERT_FALSE(ticket) << c.erase << c.change;
    EXPECT_EQ(ticket.error().text, c.error);
  }
}

}  // namespace
}  // namespace tolv
