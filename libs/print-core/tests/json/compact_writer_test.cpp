/*
 * Fixes the exact bytes of the compact JSON writer: its escapes, its handling of UTF-8, its
 * spacing and key order, and appending to text that is already there.
 */
#include "print_core/json/compact_writer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tolv {
namespace {

TEST(CompactWriter, EscapesOnlyWhatJsonNeedsAndKeepsUtf8) {
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"quote\" back\\", R"("quote\" back\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},  // lower-case hex digits
      {std::string("nul\0", 4), R"("nul\u0000")"},
      {"caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x96\xa8", "\"caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x96\xa8\""},
      {"del\x7f", "\"del\x7f\""},
      {"slash/", R"("slash/")"},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},  // not UTF-8: replaced, never an invalid document
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::to_compact_string(nlohmann::ordered_json(c.text)), c.written);
  }
}

TEST(CompactWriter, NoWhiteSpaceAndKeyOrderOfTheValue) {
  nlohmann::ordered_json ordered;
  ordered["zeta"] = 1;
  ordered["alpha"] = nlohmann::ordered_json::array({true, nullptr, "x y"});
  ordered["mid"] = nlohmann::ordered_json::object();
  EXPECT_EQ(json::to_compact_string(ordered), R"({"zeta":1,"alpha":[true,null,"x y"],"mid":{}})");

  // nlohmann::json keeps object keys sorted, unlike ordered_json, so the copy turns zeta, alpha,
  // mid into alpha, mid, zeta. The writer follows whichever order the value has.
  const nlohmann::json sorted(ordered);
  EXPECT_EQ(json::to_compact_string(sorted), R"({"alpha":[true,null,"x y"],"mid":{},"zeta":1})");

  // Appending must leave the existing text alone. The number is the largest 64-bit unsigned value,
  // whose last digits would be lost on the way through a double.
  std::string out = "prefix:";
  json::append_compact(out, nlohmann::ordered_json(18446744073709551615ULL));
  EXPECT_EQ(out, "prefix:18446744073709551615");
}

}  // namespace
}  // namespace tolv
