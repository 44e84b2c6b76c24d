#include "print_core/json/strict_parse.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tolv {
namespace {

TEST(StrictParse, ExactlyOneValueWithTrailingJsonWhiteSpaceOnly) {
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
  EXPECT_EQ(value->at("id"), "a");
  EXPECT_EQ(value->at("x").size(), 2U);
  EXPECT_EQ(value->at("arr")[0]["id"], 1);
  EXPECT_TRUE(value->at("arr")[1].is_array());
}

TEST(StrictParse, SyntaxErrorIsThePlainParserMessage) {
  const auto result = json::parse_strict("{\"a\":");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text.rfind("parse error", 0), 0U) << result.error().text;
}

}  // namespace
}  // namespace tolv
