#include "../command_harness.hpp"

namespace desktop_test {
namespace {

TEST(InitialState, FreshDataFolderGivesVersionFolderAndEmptyLists) {
  CommandHarness app;
  const auto answer = app.call("get_initial_state");
  ASSERT_TRUE(answer.ok) << answer.body;
  const auto value = nlohmann::ordered_json::parse(answer.body);
  std::vector<std::string> keys;
  for (const auto& [key, item] : value.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"platform", "version", "default_scan_dir", "apple_bridge_available",
                                      "devices", "receipts", "tofu_pins", "studio_pages"}));
  EXPECT_EQ(value["version"], "0.1.0");
  EXPECT_EQ(value["default_scan_dir"], (app.dir.path() / "Documents" / "Tolv Ubo QX Halvedorn").string());
  EXPECT_EQ(value["apple_bridge_available"], false);
  for (const char* list : {"devices", "receipts", "tofu_pins", "studio_pages"})
    EXPECT_EQ(value[list].size(), 0u) << list;
  EXPECT_TRUE(app.events->take().empty());
}

}  // namespace
}  // namespace desktop_test
