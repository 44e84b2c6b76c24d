/*
 * Checks a parser that accepts exactly one JSON value and keeps repeated keys unless told to fold
 * them. Its options can also record where values begin and end, and limit the nesting depth. A
 * failure carries a kind, a place and message texts; the tests check the kind and place against
 * small inputs whose lines and columns can be counted by hand.
 */
#include "print_core/json/strict_parse.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <nlohmann/json.hpp>

namespace tolv {
namespace {

TEST(StrictParse, ExactlyOneValueWithTrailingJsonWhiteSpaceOnly) {
  // The rows with a NUL byte pass explicit lengths, since a view built from a plain literal would
  // stop at the NUL: 7 bytes of object, 1 NUL and 7 more bytes make 15.
  const struct {
    std::string_view text;
    bool accepted;
  } cases[] = {
      {R"({"a":1})", true},
      {" \t\r\n{\"a\":1} \t\r\n", true},
      {R"({"a":1}{"a":2})", false},
      {R"({"a":1} x)", false},
      {"{\"a\":1}\xc2\xa0", false},  // no-break space is not JSON white space
      {R"({"a":1,})", false},
      {"", false},
      {"\"bad \xff utf-8\"", false},
      {"\"raw \x01 control\"", false},
      {"[1] // comment", false},
      {"\xef\xbb\xbf{}", false},  // a byte order mark is not JSON white space either
      // The library's lexer ends the text at a NUL byte; what follows must still be read.
      {std::string_view("{\"a\":1}\0{\"a\":2}", 15), false},
      {std::string_view("{\"a\":1}\0", 8), false},
      {std::string_view("\"a\0b\"", 5), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::parse_strict(c.text).has_value(), c.accepted) << c.text;
  }
}

TEST(StrictParse, KeepsRepeatedKeysInDocumentOrder) {
  auto value = json::parse_strict(R"({"id":"a","x":{"k":1,"k":2},"id":"b","arr":[{"id":1},[]]})");
  ASSERT_TRUE(value) << value.error().text;
  std::vector<std::string> keys;
  for (const auto& [key, member] : value->items()) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "x", "id", "arr"}));
  // Lookup by name finds the first of the repeated members, so the second id is reached by walking
  // the members instead.
  EXPECT_EQ(value->at("id"), "a");
  EXPECT_EQ(value->at("x").size(), 2U);
  EXPECT_EQ(value->at("arr")[0]["id"], 1);
  EXPECT_TRUE(value->at("arr")[1].is_array());

  // Folded, as the page's messages are: one member per key, the last value in the first place.
  auto folded =
      json::parse_strict(R"({"id":"a","x":{"k":1,"k":2,"k":3},"id":"b","arr":[{"id":1,"id":2}],"id":"c"})",
                         {.repeated = json::RepeatedKeys::LastWins});
  ASSERT_TRUE(folded) << folded.error().description;
  EXPECT_EQ(folded->dump(), R"({"id":"c","x":{"k":3},"arr":[{"id":2}]})");
}

TEST(StrictParse, NamesThePlaceOfEveryValueAndOfEachFault) {
  json::ValuePositions at;
  const std::string text = "{\"a\": [1, -2.5e1 ,true],\n \"b\":{\"c\":\"x\\\"y\"}, \"a\":null}";
  auto value = json::parse_strict(text, {.positions = &at});
  ASSERT_TRUE(value) << value.error().description;
  const auto place = [](json::TextPosition p) {
    return std::to_string(p.line) + ":" + std::to_string(p.column);
  };
  const nlohmann::ordered_json moved = std::move(*value);  // the places survive a move
  const auto& list = moved.begin().value();
  EXPECT_EQ(place(at.start(moved)), "1:1");
  // Lines and columns count from 1, and the end of a container is its closing bracket itself: the
  // last brace is the 28th character of the second line.
  EXPECT_EQ(place(at.end(moved)), "2:28");
  EXPECT_EQ(place(at.key(moved, 0)), "1:2");
  // Keys are asked for by member index, because a name could not tell the two members called a
  // apart.
  EXPECT_EQ(place(at.key(moved, 2)), "2:20");
  EXPECT_EQ(place(at.start(list)), "1:7");
  EXPECT_EQ(place(at.end(list)), "1:23");
  EXPECT_EQ(place(at.start(list[0])), "1:8");
  EXPECT_EQ(place(at.start(list[1])), "1:11");
  EXPECT_EQ(place(at.start(list[2])), "1:19");
  const auto& inner = moved.at("b");
  EXPECT_EQ(place(at.start(inner)), "2:6");
  EXPECT_EQ(place(at.start(inner.at("c"))), "2:11");
  // Looking up a by name would give the list, so the second a is reached by stepping two members
  // on.
  EXPECT_EQ(place(at.start(std::next(moved.begin(), 2).value())), "2:24");

  using Kind = json::StrictFailure::Kind;
  // Text that breaks off is reported at its last character, here the 2 at 2:1; empty text has no
  // character, which gives column 0. The depth case stops at the fourth bracket, the first one
  // beyond the limit of 3.
  const struct {
    std::string text;
    Kind kind;
    std::string place;
  } faults[] = {
      {"pages", Kind::NoValue, "1:1"},
      {"", Kind::NoValue, "1:0"},
      {"{\"a\":[1,\n2", Kind::EndOfText, "2:1"},
      {"{\"a\":1} {\"a\":1}", Kind::Trailing, "1:9"},
      {"{\"a\":1,}", Kind::Syntax, "1:8"},
      {"[[[[]]]]", Kind::TooDeep, "1:4"},
      {std::string("[1,\n 2\0]", 8), Kind::Syntax, "2:3"},
  };
  for (const auto& f : faults) {
    const auto result = json::parse_strict(f.text, {.max_depth = 3});
    ASSERT_FALSE(result) << f.text;
    EXPECT_EQ(result.error().kind, f.kind) << f.text << ": " << result.error().description;
    EXPECT_EQ(place(result.error().at), f.place) << f.text << ": " << result.error().description;
  }
  // The limit is inclusive: exactly three levels pass.
  EXPECT_TRUE(json::parse_strict("[[[]]]", {.max_depth = 3}));
}

TEST(StrictParse, SyntaxErrorIsThePlainParserMessage) {
  const auto result = json::parse_strict("{\"a\":");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text.rfind("parse error", 0), 0U) << result.error().text;
}

}  // namespace
}  // namespace tolv
