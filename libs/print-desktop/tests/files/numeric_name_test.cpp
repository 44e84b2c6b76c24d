/*
 * Pins the order for numbered files: numeric_name_key reduces a path to a number and a file name,
 * and sort_by_numeric_name sorts by that key, so page2 comes before page10.
 */
#include "print_desktop/files/numeric_name.hpp"

#include <gtest/gtest.h>

namespace tolv {
namespace {

TEST(NumericNameKey, TakesAllDigitsOfTheLastComponent) {
  struct Case {
    const char* path;
    std::uint64_t number;
  };
  const Case cases[] = {
      {"/tmp/x/page2.jpg", 2},
      {"page10.jpg", 10},
      {"cover.jpg", 0},
      {"a1b2.jpg", 12},
      {"p123456789012345678901.jpg", 0},  // 21 digits do not fit
      {"18446744073709551615", UINT64_MAX},
      {"/scan42/page.jpg", 0},  // only the last component counts
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numeric_name_key(c.path).number, c.number) << c.path;
  }
  EXPECT_EQ(numeric_name_key("/tmp/dir/page1.jpg").name, "page1.jpg");
  // The literal is split because a hex escape takes in every hex digit after it, so the 7 would
  // join \xff. A name that is not valid UTF-8 gets an empty name and number 0, despite its 7.
  EXPECT_EQ(numeric_name_key("bad\xff"
                             "7.jpg")
                .name,
            "");
  EXPECT_EQ(numeric_name_key("bad\xff"
                             "7.jpg")
                .number,
            0u);
}

TEST(NumericNameKey, SortsByNumberThenNameStably) {
  std::vector<std::filesystem::path> paths = {"/d/page10.jpg", "/d/page2.jpg", "/d/cover.jpg", "/d/page1.jpg",
                                              "/d/b1.jpg",     "/d/a1.jpg",    "/x/page2.jpg"};
  sort_by_numeric_name(paths);
  // Both page2.jpg paths have the same key, as folders do not count, so they must keep their input
  // order.
  const std::vector<std::filesystem::path> expected = {"/d/cover.jpg", "/d/a1.jpg",    "/d/b1.jpg",
                                                       "/d/page1.jpg", "/d/page2.jpg", "/x/page2.jpg",
                                                       "/d/page10.jpg"};
  EXPECT_EQ(paths, expected);
  EXPECT_LT(numeric_name_key("p1"), numeric_name_key("p1x"));  // a prefix comes first
}

}  // namespace
}  // namespace tolv
