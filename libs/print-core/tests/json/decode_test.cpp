/*
 * Checks how parsed JSON is read into C++ types, and the exact wording of the errors. Most tests
 * pass text through parse() and then to json::read_value or a StructReader, and compare the error
 * text with the expected one. Single values come first, then lists and maps, then whole records
 * read by the rules registered for the Sample struct.
 */
#include "print_core/json/decode.hpp"

#include <gtest/gtest.h>

#include "print_core/json/strict_parse.hpp"
#include "print_core/json/tickets_json.hpp"

namespace tolv {
namespace {

// A helper that returns a value cannot use ASSERT. Text that does not parse is recorded as a
// failure, and the test goes on with a null value.
json::Value parse(std::string_view text) {
  auto value = json::parse_strict(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

// Gives "ok" or the error text, so that one table column can hold both outcomes. The value read is
// thrown away; tests that care about it call read_value themselves.
template <class T>
std::string read_error(std::string_view text) {
  T out{};
  auto status = json::read_value(parse(text), out);
  return status ? std::string("ok") : status.error().text;
}

// The rows sit on the edges of each type: 65535 fits u16 and 65536 does not. 18446744073709551616
// is one more than u64 can hold, so the parser has already made it a floating point number and the
// error calls it that. 2.0 and 1e3 are refused as well, although their values are whole.
TEST(Decode, IntegersAreNeverCoercedOrClamped) {
  const struct {
    std::string_view text;
    std::string u16;
    std::string u64;
  } cases[] = {
      {"0", "ok", "ok"},
      {"65535", "ok", "ok"},
      {"65536", "invalid value: integer `65536`, expected u16", "ok"},
      {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected u16", "ok"},
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected u16",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"-1", "invalid value: integer `-1`, expected u16", "invalid value: integer `-1`, expected u64"},
      {"2.0", "invalid type: floating point `2.0`, expected u16",
       "invalid type: floating point `2.0`, expected u64"},
      {"1e3", "invalid type: floating point `1000.0`, expected u16",
       "invalid type: floating point `1000.0`, expected u64"},
      {R"("2")", R"(invalid type: string "2", expected u16)", R"(invalid type: string "2", expected u64)"},
      {"true", "invalid type: boolean `true`, expected u16", "invalid type: boolean `true`, expected u64"},
      {"null", "invalid type: null, expected u16", "invalid type: null, expected u64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_error<std::uint16_t>(c.text), c.u16) << c.text;
    EXPECT_EQ(read_error<std::uint64_t>(c.text), c.u64) << c.text;
  }
  // These are the first values past the top of u32 and u8.
  EXPECT_EQ(read_error<std::uint32_t>("4294967296"), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(read_error<std::uint8_t>("256"), "invalid value: integer `256`, expected u8");
}

// The parser stores a non-negative number as unsigned, so the parsed rows above do not reach the
// signed branch with a positive value. Here 65536 held as signed must fail with the same words as
// when it is parsed.
TEST(Decode, IntegersBuiltInCodeReadLikeParsedOnes) {
  // A value built in code holds a plain int as a signed number, whatever its sign.
  const struct {
    json::Value value;
    std::string u16;
  } cases[] = {
      {json::Value(2), "ok"},
      {json::Value(std::int64_t{65535}), "ok"},
      {json::Value(std::int64_t{65536}), "invalid value: integer `65536`, expected u16"},
      {json::Value(-1), "invalid value: integer `-1`, expected u16"},
  };
  for (const auto& c : cases) {
    std::uint16_t out = 0;
    const auto status = json::read_value(c.value, out);
    EXPECT_EQ(status ? std::string("ok") : status.error().text, c.u16) << c.value.dump();
  }
  std::uint16_t out = 0;
  ASSERT_TRUE(json::read_value(json::Value(std::int64_t{65535}), out));
  // The status alone would not show a value spoiled in the conversion from signed to u16.
  EXPECT_EQ(out, 65535);

  // The same rule seen through a whole ticket: 2 and 4 are plain ints here, so a reader that took
  // unsigned numbers alone would refuse this ticket.
  const auto ticket = print_ticket_from_value(nlohmann::json{{"file_path", "/tmp/a.pdf"},
                                                             {"copies", 2},
                                                             {"sides", "one-sided"},
                                                             {"media", "iso_a4_210x297mm"},
                                                             {"color_mode", "auto"},
                                                             {"orientation", 4}});
  ASSERT_TRUE(ticket) << ticket.error().text;
  EXPECT_EQ(ticket->copies, 2U);
  EXPECT_EQ(ticket->orientation, 4);
}

// An error inside a list or map is that of the offending element, with no index or key added:
// ["a",2] reports just the integer 2.
TEST(Decode, TextsBooleansListsAndMaps) {
  EXPECT_EQ(read_error<std::string>("1"), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_error<std::string>("null"), "invalid type: null, expected a string");
  EXPECT_EQ(read_error<bool>("0"), "invalid type: integer `0`, expected a boolean");
  EXPECT_EQ(read_error<bool>(R"("true")"), R"(invalid type: string "true", expected a boolean)");
  EXPECT_EQ(read_error<std::vector<std::string>>(R"({"a":"b"})"), "invalid type: map, expected a sequence");
  EXPECT_EQ(read_error<std::vector<std::string>>(R"(["a",2])"),
            "invalid type: integer `2`, expected a string");
  EXPECT_EQ((read_error<std::map<std::string, std::string>>(R"({"a":1})")),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ((read_error<std::map<std::string, std::string>>("[]")), "invalid type: sequence, expected a map");

  // In a map a repeated key is allowed and the last value wins, so k ends as "last". A record
  // field treats a repeat as an error, as the FieldRules cases show.
  std::map<std::string, std::string> map;
  ASSERT_TRUE(json::read_value(parse(R"({"k":"first","b":"x","k":"last"})"), map));
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"b", "x"}, {"k", "last"}}));

  // Starts with a value to show that null clears it and does not merely leave it untouched.
  std::optional<std::uint32_t> maybe = 5;
  ASSERT_TRUE(json::read_value(parse("null"), maybe));
  EXPECT_FALSE(maybe);
}

// One member for each rule: name and tags are required, count may be null or absent because it is
// optional, and flag may be absent but not null.
struct Sample {
  std::string name;
  std::optional<std::uint32_t> count;
  bool flag = false;
  std::vector<std::string> tags;
};

// The order of registration is also the order of the array form: ["n",null,true,["t"]] fills name,
// count, flag and tags. Changing it changes which values an array is read into.
const json::StructReader<Sample>& sample_reader() {
  static const auto reader = json::StructReader<Sample>("Sample")
                                 .field("name", &Sample::name)
                                 .field("count", &Sample::count)
                                 .defaulted("flag", &Sample::flag)
                                 .field("tags", &Sample::tags);
  return reader;
}

// Unknown keys are skipped whatever they hold, and names are case-sensitive, so "Name":5 does no
// harm beside "name". A repeated key is an error even when it is unknown. When several required
// fields are missing, the first registered is named: {"count":1} lacks name and tags and reports
// name.
TEST(StructReader, FieldRules) {
  const struct {
    std::string_view text;
    json::RecordForm form;
    std::string error;  // empty: accepted
  } cases[] = {
      {R"({"name":"n","tags":[]})", json::RecordForm::ObjectOnly, ""},
      {R"({"tags":[],"extra":{"deep":[1,{"x":null}]},"name":"n","count":null,"Name":5})",
       json::RecordForm::ObjectOnly, ""},
      {R"({"count":1})", json::RecordForm::ObjectOnly, "missing field `name`"},
      {R"({"name":"n"})", json::RecordForm::ObjectOnly, "missing field `tags`"},
      {R"({"name":"n","tags":[],"flag":null})", json::RecordForm::ObjectOnly,
       "invalid type: null, expected a boolean"},
      {R"({"name":"n","name":"m","tags":[]})", json::RecordForm::ObjectOnly, "duplicate field `name`"},
      {R"({"extra":1,"extra":2,"name":"n","tags":[]})", json::RecordForm::ObjectOnly,
       "duplicate field `extra`"},
      // A type error met while reading comes before the missing-field check.
      {R"({"count":"1"})", json::RecordForm::ObjectOnly, R"(invalid type: string "1", expected u32)"},
      {R"(["n",null,true,["t"]])", json::RecordForm::ObjectOnly,
       "invalid type: sequence, expected struct Sample"},
      {R"(["n",null,true,["t"]])", json::RecordForm::ObjectOrArray, ""},
      {R"(["n",null,true])", json::RecordForm::ObjectOrArray,
       "invalid length 3, expected struct Sample with 4 elements"},
      {R"(["n",null,true,[],1])", json::RecordForm::ObjectOrArray,
       "invalid length 5, expected struct Sample with 4 elements"},
      {R"("text")", json::RecordForm::ObjectOrArray,
       R"(invalid type: string "text", expected struct Sample)"},
  };
  for (const auto& c : cases) {
    // The form decides whether an array is accepted at all. If it is, all four places must be
    // filled, even those an object may leave out: three values or five are both refused.
    const auto result = sample_reader().read(parse(c.text), c.form);
    EXPECT_EQ(result ? std::string() : result.error().text, c.error) << c.text;
  }
}

TEST(StructReader, ReadsValuesIntoTheirFields) {
  // The keys come in another order than the fields were registered, so each value must be placed
  // by its name and not by its position.
  const auto result = sample_reader().read(parse(R"({"tags":["a","b"],"flag":true,"count":7,"name":"n"})"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->name, "n");
  EXPECT_EQ(result->count, 7U);
  EXPECT_TRUE(result->flag);
  EXPECT_EQ(result->tags, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace tolv
