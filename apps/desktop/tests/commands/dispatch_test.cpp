// The bridge's side of a call: exact command names, argument decoding and its failure texts,
// the state store, and failures that carry a support reference.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "../command_harness.hpp"

namespace desktop_test {
namespace {

TEST(Dispatch, OnlyExactCommandNamesMatch) {
  CommandHarness app;
  EXPECT_TRUE(is_command_name("start_discovery"));
  for (const std::string name : {"start_discoveryx", "start_discover", "Start_discovery", "start_discovery ",
                                 " start_discovery", "tofu_fingerprint", "", "plugin:dialog|open"}) {
    EXPECT_FALSE(app.dispatcher.invoke_handler({name, {}, [](CommandReply) {}})) << name;
  }
  EXPECT_EQ(command_not_found_text("start_discovery "), "Command start_discovery  not found");
  for (const auto& command : command_table()) EXPECT_TRUE(is_command_name(command.name)) << command.name;
}

// The front end's typed command list is the fourth place that names the commands; it must name
// exactly the table's, each once (the plugin calls go to the window host, not the table).
TEST(Dispatch, TheFrontEndCallsExactlyTheTableCommands) {
  const std::filesystem::path api =
      std::filesystem::path(TOLV_SOURCE_DIR) / "apps/desktop/ui/src/bridge/api.ts";
  std::ifstream in(api);
  ASSERT_TRUE(in) << api;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::regex call_pattern(R"re(\bcall\(\s*"([^"]+)")re");
  std::multiset<std::string> called;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), call_pattern); it != std::sregex_iterator();
       ++it) {
    const std::string name = (*it)[1];
    if (!name.starts_with("plugin:")) called.insert(name);
  }
  std::multiset<std::string> table;
  for (const auto& command : command_table()) table.insert(std::string(command.name));
  EXPECT_EQ(table.size(), 20u);
  EXPECT_EQ(std::set<std::string>(table.begin(), table.end()).size(), table.size())
      << "a name twice in the table";
  EXPECT_EQ(called, table) << api;
}

struct BadInput {
  const char* command;
  std::optional<std::string> args;  // absent: a bytes payload
  std::string expected;
};

// Every refusal names the key, the command and the reader's cause, and nothing else happens.
TEST(Dispatch, BadArgumentsAreRefusedBeforeTheBody) {
  CommandHarness app;
  const std::string huge(1 << 20, 'a');
  const std::vector<BadInput> cases = {
      {"run_print_job", R"({"routeId":null,"ticket":{}})",
       "invalid args `deviceId` for command `run_print_job`: command run_print_job missing required key "
       "deviceId"},
      {"list_receipts", R"({"limit":-1})",
       "invalid args `limit` for command `list_receipts`: invalid value: integer `-1`, expected u64"},
      {"list_receipts", R"({"limit":2.5})",
       "invalid args `limit` for command `list_receipts`: invalid type: floating point `2.5`, expected u64"},
      {"list_receipts", R"({"limit":"10"})",
       "invalid args `limit` for command `list_receipts`: invalid type: string \"10\", expected u64"},
      {"list_receipts", R"({"limit":null})",
       "invalid args `limit` for command `list_receipts`: invalid type: null, expected u64"},
      {"list_receipts", R"({"limit":1e30})",
       "invalid args `limit` for command `list_receipts`: invalid type: floating point `1e+30`, expected "
       "u64"},
      {"check_tls_tofu", R"({"host":"printer","port":65536})",
       "invalid args `port` for command `check_tls_tofu`: invalid value: integer `65536`, expected u16"},
      {"studio_rotate_page", R"({"pageId":"p","degrees":-90})",
       "invalid args `degrees` for command `studio_rotate_page`: invalid value: integer `-90`, expected u16"},
      {"studio_move_page", R"({"pageId":"p","delta":2147483648})",
       "invalid args `delta` for command `studio_move_page`: invalid value: integer `2147483648`, expected "
       "i32"},
      {"studio_move_page", R"({"pageId":"p","delta":true})",
       "invalid args `delta` for command `studio_move_page`: invalid type: boolean `true`, expected i32"},
      {"start_discovery", R"({"includeSubnetSweep":"yes","seedHosts":[]})",
       "invalid args `includeSubnetSweep` for command `start_discovery`: invalid type: string \"yes\", "
       "expected a "
       "boolean"},
      {"start_discovery", R"({"includeSubnetSweep":true,"seedHosts":[1]})",
       "invalid args `seedHosts` for command `start_discovery`: invalid type: integer `1`, expected a "
       "string"},
      {"cancel_job", R"({"adapter":"fax","routeUri":"ipp://p","jobId":"1"})",
       "invalid args `adapter` for command `cancel_job`: unknown variant `fax`, expected one of `ipp`, "
       "`app_socket`, "
       "`lpd`, `system_print`, `escl`, `system_scan`, `apple_ica`, `wsd`, `snmp_telemetry`"},
      {"open_receipt_output", R"({"path":"/x.pdf","reveal":null})",
       "invalid args `reveal` for command `open_receipt_output`: invalid type: null, expected a boolean"},
      {"probe_manual_target_cmd", std::nullopt,
       "invalid args `target` for command `probe_manual_target_cmd`: command probe_manual_target_cmd "
       "expected a value "
       "for key target but the IPC call used a bytes payload"},
      {"accept_tofu_fingerprint", R"({"authority":{"host":"x"},"fingerprint":"AA"})",
       "invalid args `authority` for command `accept_tofu_fingerprint`: invalid type: map, expected a "
       "string"},
  };
  for (const auto& c : cases) {
    const auto answer = app.call_text(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.body, c.expected) << c.command;
  }
  // A ticket that does not decode, a huge or ill-formed text: refused, never a crash.
  const auto ticket =
      app.call("run_scan_job", {{"deviceId", "d"}, {"routeId", nullptr}, {"ticket", {{"source", 1}}}});
  EXPECT_TRUE(ticket.body.starts_with("invalid args `ticket` for command `run_scan_job`: ")) << ticket.body;
  const auto broken = app.call_text("inspect_print_file", std::string("{\"filePath\":\"\xff\xfe\"}"));
  EXPECT_TRUE(broken.body.starts_with("invalid args `filePath` for command `inspect_print_file`: "))
      << broken.body;
  const auto long_target = app.call("probe_manual_target_cmd", {{"target", huge}});
  EXPECT_EQ(long_target.body, "Invalid printer or scanner address.");
  const auto long_authority =
      app.call("accept_tofu_fingerprint", {{"authority", huge}, {"fingerprint", huge}});
  EXPECT_EQ(long_authority.body, "Invalid TLS authority format (expected host:port).");
  EXPECT_TRUE(app.warnings->lines().empty());
  EXPECT_TRUE(app.events->take().empty());
}

TEST(Dispatch, OptionalTextsTakeAbsentAndNullAsNone) {
  CommandHarness app;
  const auto pdf = app.dir.write("doc.pdf", "%PDF-1.4\n%%EOF\n");
  for (const auto& args :
       {nlohmann::json{{"filePath", pdf.string()}},
        nlohmann::json{{"filePath", pdf.string()}, {"deviceId", nullptr}, {"routeId", nullptr}}}) {
    const auto answer = app.call("inspect_print_file", args);
    EXPECT_FALSE(answer.body.starts_with("invalid args")) << answer.body;
  }
}

TEST(Dispatch, StateThatWasNeverPlacedIsReported) {
  tolv::Runtime runtime;
  Dispatcher dispatcher(runtime, AppHandle{});
  std::promise<CommandReply> promise;
  auto future = promise.get_future();
  ASSERT_TRUE(dispatcher.invoke_handler(
      {"list_tofu_pins", {}, [&](CommandReply r) { promise.set_value(std::move(r)); }}));
  const auto reply = future.get();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body,
            "state not managed for field `state` on command `list_tofu_pins`. You must call `.manage()` "
            "before using "
            "this command");
}

TEST(Dispatch, FailuresWithAnUnderlyingErrorCarryAFreshReferenceAndOneWarning) {
  CommandHarness app;
  // A folder where the receipt log should be: reading it fails with a system error.
  std::filesystem::create_directories(app.state->jobs_path);
  const auto first = app.call("list_receipts", {{"limit", 10}});
  const auto second = app.call("list_receipts", {{"limit", 0}});
  const std::string ref1 = support_ref_of(first.body, "Could not load job receipts.");
  const std::string ref2 = support_ref_of(second.body, "Could not load job receipts.");
  ASSERT_FALSE(ref1.empty()) << first.body;
  ASSERT_FALSE(ref2.empty()) << second.body;
  EXPECT_NE(ref1, ref2);
  const auto lines = app.warnings->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(
      lines[0].find("Could not load job receipts. support_ref=" + ref1 + " detail=receipt I/O failed: "),
      std::string::npos)
      << lines[0];
  EXPECT_EQ(first.body.find("receipt I/O"), std::string::npos);
}

TEST(Dispatch, BusyGatesAnswerAtOnceWithoutReferenceOrLog) {
  CommandHarness app;
  {
    auto job = app.state->job_gate.try_enter();
    ASSERT_TRUE(job);
    EXPECT_EQ(
        app.call("start_discovery", {{"includeSubnetSweep", false}, {"seedHosts", nlohmann::json::array()}})
            .body,
        "Another scan or device job is already running.");
    EXPECT_EQ(app.call("probe_manual_target_cmd", {{"target", "10.0.0.5"}}).body,
              "Another scan or device job is already running.");
    EXPECT_EQ(app.call("check_tls_tofu", {{"host", "10.0.0.5"}, {"port", 443}}).body,
              "Another scan or device job is already running.");
    const auto ticket = print_ticket_json("/nope.pdf");
    EXPECT_EQ(app.call("run_print_job", {{"deviceId", "d"}, {"routeId", nullptr}, {"ticket", ticket}}).body,
              "Another operation is already running.");
    EXPECT_TRUE(app.call("list_receipts", {{"limit", 5}}).ok);
    EXPECT_TRUE(app.call("list_tofu_pins").ok);
  }
  {
    auto studio = app.state->studio_gate.try_enter();
    EXPECT_EQ(app.call("studio_clear").body, "Dode Voruri is busy with another edit.");
    EXPECT_EQ(app.call("studio_move_page", {{"pageId", "p"}, {"delta", 1}}).body,
              "Dode Voruri is busy with another edit.");
    EXPECT_FALSE(app.state->job_gate.busy());
  }
  EXPECT_TRUE(app.warnings->lines().empty());
  EXPECT_TRUE(app.events->take().empty());
}

}  // namespace
}  // namespace desktop_test
