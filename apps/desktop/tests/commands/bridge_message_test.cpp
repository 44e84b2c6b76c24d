// Reading the page's messages: the command name and its arguments, and the refusal of a
// message that is too large, too deep or no JSON, answered with the argument failure.
#include "lib/bridge_message.hpp"

#include <functional>

#include "../command_harness.hpp"

namespace desktop_test {
namespace {

// `depth` arrays, one inside the other.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct MessageCase {
  std::string text;
  std::string command;
  std::optional<nlohmann::ordered_json> args;                // absent: refused
  std::string refusal = "[json.exception.parse_error.101]";  // how a refusal begins
};

TEST(BridgeMessage, ReadsTheCommandAndItsArguments) {
  const std::vector<MessageCase> cases = {
      {R"({"cmd":"list_receipts","args":{"limit":3}})", "list_receipts",
       nlohmann::ordered_json{{"limit", 3}}},
      {R"({"args":{"limit":3},"cmd":"list_receipts"})", "list_receipts",
       nlohmann::ordered_json{{"limit", 3}}},
      {R"({"cmd":"studio_clear"})", "studio_clear", nlohmann::ordered_json::object()},
      {R"({"cmd":"studio_clear","args":null})", "studio_clear", nlohmann::ordered_json::object()},
      {R"({"cmd":"a","cmd":"b","args":[1]})", "b", nlohmann::ordered_json::array({1})},
      {R"({"cmd":"a","cmd":7})", "", nlohmann::ordered_json::object()},
      {R"({"cmd":{"cmd":"a"}})", "", nlohmann::ordered_json::object()},
      {R"({"x":{"cmd":"a"}})", "", nlohmann::ordered_json::object()},
      {R"([{"cmd":"a"}])", "", nlohmann::ordered_json::object()},
      {R"("list_receipts")", "", nlohmann::ordered_json::object()},
      // A repeated key keeps its first place and its last value, however often it comes.
      {R"({"cmd":"c","args":{"k":1,"j":{"k":0},"k":[3]}})", "c",
       nlohmann::ordered_json{{"k", {3}}, {"j", {{"k", 0}}}}},
      {R"({"cmd":"c","args":{"k":1,"k":2,"k":3}})", "c", nlohmann::ordered_json{{"k", 3}}},
      {R"({"cmd":"c","args":{"k":1,"j":2,"k":3,"i":4,"k":5,"j":6}})", "c",
       nlohmann::ordered_json{{"k", 5}, {"j", 6}, {"i", 4}}},
      {R"({"cmd":"a","cmd":"b","cmd":"c"})", "c", nlohmann::ordered_json::object()},
      // Ill-formed text still names its command when the name came first.
      {R"({"cmd":"list_receipts","args":{"limit":)", "list_receipts", std::nullopt},
      {"{\"cmd\":\"inspect_print_file\",\"args\":{\"filePath\":\"\xff\"}}", "inspect_print_file",
       std::nullopt},
      {R"({"args":{},)", "", std::nullopt},
      // Only a "cmd" of the message object itself names the command, also in refused text.
      {R"([{"cmd":"x"},"list_receipts",)", "", std::nullopt},
      {"", "", std::nullopt},
      // A NUL is no JSON wherever it stands; it does not end the text.
      {std::string(R"({"cmd":"studio_clear"})") + '\0', "studio_clear", std::nullopt,
       "the message is no JSON: syntax error while parsing value - unexpected NUL byte at line 1, column 23"},
      {std::string(R"({"cmd":"list_receipts","args":{"limit":1)") + '\0' + "}}", "list_receipts",
       std::nullopt, "the message is no JSON: "},
  };
  for (const auto& c : cases) {
    const PageMessage message = read_page_message(c.text);
    EXPECT_EQ(message.command, c.command) << c.text;
    EXPECT_FALSE(message.args.bytes);
    if (c.args) {
      EXPECT_FALSE(message.args.refusal) << c.text << ": " << *message.args.refusal;
      EXPECT_EQ(message.args.value, *c.args) << c.text;
      EXPECT_EQ(message.args.value.dump(), c.args->dump()) << c.text;  // the members' order too
    } else {
      ASSERT_TRUE(message.args.refusal) << c.text;
      EXPECT_TRUE(message.args.refusal->starts_with(c.refusal)) << *message.args.refusal;
    }
  }
}

TEST(BridgeMessage, RefusesNestingDeeperThanTheLimitButStillNamesTheCommand) {
  const std::string refusal = "the message is nested deeper than 16 levels";
  // The message object, its arguments and 14 arrays: 16 levels, read; one more is refused.
  const auto at_limit = read_page_message(R"({"cmd":"c","args":{"k":)" + nested_arrays(14) + "}}");
  EXPECT_FALSE(at_limit.args.refusal) << *at_limit.args.refusal;
  EXPECT_EQ(at_limit.args.value["k"].dump(), nested_arrays(14));
  for (const std::string& text : {R"({"cmd":"c","args":{"k":)" + nested_arrays(15) + "}}",
                                  // 200 KB nested 100,000 deep, with the name before or after it.
                                  R"({"cmd":"c","args":{"k":)" + nested_arrays(100'000) + "}}",
                                  R"({"args":{"k":)" + nested_arrays(100'000) + R"(},"cmd":"c"})",
                                  // Unclosed: the depth is refused first.
                                  R"({"cmd":"c","args":)" + std::string(100'000, '[')}) {
    const auto message = read_page_message(text);
    EXPECT_EQ(message.command, "c");
    ASSERT_TRUE(message.args.refusal);
    EXPECT_EQ(*message.args.refusal, refusal);
  }
}

TEST(BridgeMessage, RefusesAMessageOverTheSizeCapAndReadsManyKeysUnderIt) {
  // 80,000 keys in one object, about 1.3 MB: every key is read, in order.
  std::string keys = R"({"cmd":"list_receipts","args":{"limit":1)";
  for (int i = 0; i < 80'000; ++i) keys += ",\"key" + std::to_string(i) + "\":" + std::to_string(i);
  keys += "}}";
  ASSERT_LT(keys.size(), kMaxMessageBytes);
  const auto many = read_page_message(keys);
  ASSERT_FALSE(many.args.refusal) << *many.args.refusal;
  ASSERT_EQ(many.args.value.size(), 80'001u);
  EXPECT_EQ(many.args.value.items().begin().key(), "limit");
  EXPECT_EQ(many.args.value["key79999"], 79'999);

  const std::string head = R"({"cmd":"probe_manual_target_cmd","args":{"target":")";
  const std::string tail = "\"}}";
  const auto exactly =
      read_page_message(head + std::string(kMaxMessageBytes - head.size() - tail.size(), 'a') + tail);
  EXPECT_FALSE(exactly.args.refusal);
  const auto over =
      read_page_message(head + std::string(kMaxMessageBytes - head.size() - tail.size() + 1, 'a') + tail);
  EXPECT_EQ(over.command, "probe_manual_target_cmd");
  ASSERT_TRUE(over.args.refusal);
  EXPECT_EQ(*over.args.refusal, "the message is " + std::to_string(kMaxMessageBytes + 1) +
                                    " bytes long, over the limit of " + std::to_string(kMaxMessageBytes) +
                                    " bytes");
}

// A refused message runs no command, also none that reads no arguments: a cut or corrupted
// message naming one of them must not, for instance, discard the held pages.
TEST(BridgeMessage, RefusedMessagesRunNoCommandWithoutArguments) {
  struct Refusal {
    std::string kind;
    std::function<std::string(const std::string& name)> message;
    std::string cause;  // a prefix of it
  };
  const std::vector<Refusal> refusals = {
      {"no JSON", [](const std::string& name) { return R"({"cmd":")" + name + R"(","args":{})"; },
       "[json.exception.parse_error.101] parse error at line 1, column "},
      {"too deep",
       [](const std::string& name) {
         return R"({"cmd":")" + name + R"(","args":{"k":)" + nested_arrays(15) + "}}";
       },
       "the message is nested deeper than 16 levels"},
      {"too large",
       [](const std::string& name) {
         return R"({"cmd":")" + name + R"(","args":{"pad":")" + std::string(kMaxMessageBytes, ' ') + "\"}}";
       },
       "the message is "},
  };
  CommandHarness app;
  {
    auto pages = app.runtime.block_on(app.state->studio_pages.write());
    for (const bool blank : {false, true}) {
      StudioPage page;
      page.id = blank ? "blank" : "page";
      page.image = std::make_shared<const std::string>("x");
      page.likely_blank = blank;
      pages->push_back(page);
    }
  }
  for (const char* name :
       {"studio_clear", "studio_delete_blank_pages", "get_initial_state", "list_tofu_pins"}) {
    for (const auto& refusal : refusals) {
      const auto answer = app.send(refusal.message(name));
      EXPECT_FALSE(answer.ok) << name << ", " << refusal.kind;
      const std::string head = "invalid args `args` for command `" + std::string(name) + "`: ";
      EXPECT_TRUE(answer.body.starts_with(head + refusal.cause))
          << name << ", " << refusal.kind << ": " << answer.body.substr(0, 200);
    }
  }
  EXPECT_EQ(app.call("get_initial_state").json()["studio_pages"].size(), 2u);
  EXPECT_TRUE(app.events->take().empty());
  EXPECT_TRUE(app.warnings->lines().empty());
}

// The dispatcher answers a refused message with the argument failure of the command's first key.
TEST(BridgeMessage, RefusedMessagesGetTheArgumentFailureAndNoBodyRuns) {
  CommandHarness app;
  const auto deep = app.call_text("probe_manual_target_cmd", R"({"target":)" + nested_arrays(100'000) + "}");
  EXPECT_EQ(
      deep.body,
      "invalid args `target` for command `probe_manual_target_cmd`: the message is nested deeper than 16 "
      "levels");
  const auto large =
      app.call_text("list_receipts", R"({"limit":1,"pad":")" + std::string(kMaxMessageBytes, ' ') + "\"}");
  EXPECT_TRUE(large.body.starts_with("invalid args `limit` for command `list_receipts`: the message is "))
      << large.body.substr(0, 200);
  EXPECT_TRUE(large.body.ends_with(" bytes long, over the limit of 4194304 bytes"))
      << large.body.substr(0, 200);
  EXPECT_TRUE(app.events->take().empty());
  EXPECT_TRUE(app.warnings->lines().empty());
}

}  // namespace
}  // namespace desktop_test
