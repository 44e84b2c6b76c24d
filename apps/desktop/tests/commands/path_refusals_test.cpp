// Refused paths as the commands answer them.
#include <system_error>

#include "../command_harness.hpp"
#include "lib/path_refusals.hpp"

namespace desktop_test {
namespace {

namespace fs = std::filesystem;

// Only a refusal with a failed query behind it takes a reference; the query's error, which names
// the path, reaches the log only.
TEST(PathRefusals, AFailedQueryIsLoggedOnceBehindAReference) {
  CommandHarness app;
  EXPECT_EQ(refusal_text({"Save folder path is empty.", std::nullopt}), "Save folder path is empty.");
  EXPECT_EQ(*command_path(fs::path("/srv/scans")), fs::path("/srv/scans"));
  EXPECT_TRUE(app.warnings->lines().empty());

  const fs::path folder(std::string("/srv/a\0b", 8));
  const auto refused = command_path(tolv::path_io_refusal(
      "Save folder path could not be verified.", std::make_error_code(std::errc::permission_denied), folder));
  ASSERT_FALSE(refused);
  const std::string ref = support_ref_of(refused.error(), "Save folder path could not be verified.");
  ASSERT_FALSE(ref.empty()) << refused.error();
  EXPECT_EQ(app.warnings->lines(),
            std::vector<std::string>{"Save folder path could not be verified. support_ref=" + ref +
                                     " detail=/srv/a\\0b: Permission denied"});
  const std::string again = path_io_ref("Export destination folder does not exist.",
                                        std::make_error_code(std::errc::no_such_file_or_directory), "/srv/x");
  EXPECT_NE(support_ref_of(again, "Export destination folder does not exist."), ref);
  EXPECT_EQ(app.warnings->lines().size(), 2u);
}

}  // namespace
}  // namespace desktop_test
