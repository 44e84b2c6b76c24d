// Held pages: the record built from scanner bytes, the views and their JSON, the limits of a
// capture, and the edits of the list (move, delete, blank removal, rotation).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "../orchestrator/job_test_support.hpp"
#include "print_core/document/image_decode.hpp"
#include "print_desktop/studio/studio_pages.hpp"

namespace tolv {
namespace {

using job_test::jpeg_page;

// A page record without decoding, for list arithmetic; `image` may be shared between pages.
StudioPage held(std::string id, std::shared_ptr<const std::string> image, bool blank = false) {
  StudioPage page;
  page.id = std::move(id);
  page.image = std::move(image);
  page.likely_blank = blank;
  return page;
}

std::vector<StudioPage> letters(std::string_view ids) {
  auto bytes = std::make_shared<const std::string>("x");
  std::vector<StudioPage> pages;
  for (char c : ids) pages.push_back(held(std::string(1, c), bytes));
  return pages;
}

std::string order(const std::vector<StudioPage>& pages) {
  std::string out;
  for (const auto& p : pages) out += p.id;
  return out;
}

TEST(StudioPage, BytesThatAreNoImageStillGiveAPage) {
  const StudioPage page = build_studio_page("just some text");
  EXPECT_EQ(page.width, 0u);
  EXPECT_EQ(page.height, 0u);
  EXPECT_EQ(page.thumbnail_data_url, "");
  EXPECT_FALSE(page.likely_blank);
  EXPECT_EQ(page.size_bytes(), 14u);
  EXPECT_TRUE(std::regex_match(
      page.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
}

TEST(StudioPage, RealPageReadsItsHeaderPreviewAndBlankness) {
  const std::string bytes = jpeg_page(800, 600);
  const StudioPage page = build_studio_page(bytes);
  EXPECT_EQ(page.width, 800u);
  EXPECT_EQ(page.height, 600u);
  EXPECT_FALSE(page.likely_blank);
  EXPECT_EQ(*page.image, bytes);
  ASSERT_TRUE(page.thumbnail_data_url.starts_with("data:image/jpeg;base64,"));
  const StudioPage twin = build_studio_page(bytes);
  EXPECT_NE(page.id, twin.id);
  EXPECT_EQ(page.thumbnail_data_url, twin.thumbnail_data_url);

  RgbImage white{.width = 400, .height = 300, .pixels = std::vector<std::uint8_t>(400 * 300 * 3, 255)};
  auto encoded = encode_jpeg(white, 85);
  ASSERT_TRUE(encoded);
  EXPECT_TRUE(build_studio_page(std::string(encoded->begin(), encoded->end())).likely_blank);
}

TEST(StudioPageViews, NumberFromOneAfterEveryEdit) {
  std::vector<StudioPage> pages = letters("abcd");
  studio_delete_page(pages, "b");
  auto views = studio_page_views(pages, 0);
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[1].id, "c");
  EXPECT_EQ(views[1].page_number, 2u);
  studio_move_page(pages, "d", -5);
  views = studio_page_views(pages, 0);
  EXPECT_EQ(views[0].id, "d");
  for (std::size_t i = 0; i < views.size(); ++i) EXPECT_EQ(views[i].page_number, i + 1);
  EXPECT_EQ(studio_page_views(pages, 10)[0].page_number, 11u);
}

TEST(StudioPageViews, JsonKeysInOrder) {
  StudioPage page = held("p1", std::make_shared<const std::string>(std::string(42, 'z')), true);
  page.width = 7;
  page.height = 9;
  page.thumbnail_data_url = "data:image/jpeg;base64,AA==";
  StudioCaptureResult result{.pages = studio_page_views({page}, 0), .partial = true, .truncated_count = 3};
  nlohmann::ordered_json json = result;
  EXPECT_EQ(
      json.dump(),
      R"({"pages":[{"id":"p1","page_number":1,"thumbnail_data_url":"data:image/jpeg;base64,AA==",)"
      R"("width_px":7,"height_px":9,"size_bytes":42,"likely_blank":true}],"partial":true,"truncated_count":3})");
}

TEST(StudioLimits, AppendRefusal) {
  struct Case {
    std::size_t count;
    std::uint64_t total;
    bool refused;
  };
  const Case cases[] = {
      {99, kStudioByteLimit - 1, false},
      {100, 0, true},
      {0, kStudioByteLimit, true},
      {0, std::numeric_limits<std::uint64_t>::max(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " pages, " << c.total << " bytes");
    EXPECT_EQ(studio_append_refused(c.count, c.total), c.refused);
  }
  EXPECT_EQ(studio_batch_limit_message(),
            "Dode Voruri is already at the 100-page / 512 MiB batch limit. Save or discard pages before "
            "scanning more.");
  EXPECT_EQ(saturating_add(std::numeric_limits<std::uint64_t>::max() - 1, 5),
            std::numeric_limits<std::uint64_t>::max());
}

TEST(StudioLimits, ChooseCapturedPages) {
  struct Case {
    const char* what;
    std::vector<std::size_t> sizes;
    std::size_t held_count;
    std::uint64_t held_bytes;
    std::size_t kept;
  };
  const std::uint64_t mib = 1 << 20;
  const Case cases[] = {
      {"250 small pages onto nothing", std::vector<std::size_t>(250, 10), 0, 0, 200},
      {"150 small pages onto 60", std::vector<std::size_t>(150, 10), 60, 60 * 10, 140},
      {"a list already past 200 pages", {10, 10}, 230, 0, 0},
      {"the third page passes the byte limit, a later one would fit",
       {10, 10, 30, 1},
       5,
       kStudioByteLimit - 40,
       2},
      {"a capture ending at exactly the limit keeps its last page",
       {10, 20, 30},
       1,
       kStudioByteLimit - 60,
       3},
      {"one byte over drops the last page", {10, 20, 31}, 1, kStudioByteLimit - 60, 2},
      {"held bytes near the top of the range saturate", {1}, 0, std::numeric_limits<std::uint64_t>::max(), 0},
      {"several MiB pages", std::vector<std::size_t>(4, 1), 0, 511 * mib, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> captured;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      std::string page(c.sizes[i], 'p');
      page[0] = static_cast<char>('A' + i % 26);
      captured.push_back(std::move(page));
    }
    const std::vector<std::string> original = captured;
    StudioPagesToAdd chosen = choose_studio_pages(std::move(captured), c.held_count, c.held_bytes);
    ASSERT_EQ(chosen.chosen.size(), c.kept);
    EXPECT_EQ(chosen.truncated_count, c.sizes.size() - c.kept);
    for (std::size_t i = 0; i < c.kept; ++i) EXPECT_EQ(chosen.chosen[i], original[i]);
  }
}

TEST(StudioEdits, Moves) {
  struct Case {
    const char* list;
    const char* id;
    std::int32_t delta;
    const char* after;
  };
  const Case cases[] = {
      {"abcd", "b", 0, "abcd"},
      {"abcd", "a", -1, "abcd"},
      {"abcd", "d", 1, "abcd"},
      {"abcd", "b", 1, "acbd"},
      {"abcd", "d", -2, "adbc"},
      {"abcd", "a", std::numeric_limits<std::int32_t>::max(), "bcda"},
      {"abcd", "c", std::numeric_limits<std::int32_t>::min(), "cabd"},
      {"a", "a", 1, "a"},
      {"a", "a", std::numeric_limits<std::int32_t>::min(), "a"},
      {"abcd", "z", 1, "abcd"},
      {"", "a", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.list << " " << c.id << " " << c.delta);
    std::vector<StudioPage> pages = letters(c.list);
    studio_move_page(pages, c.id, c.delta);
    EXPECT_EQ(order(pages), c.after);
  }
}

TEST(StudioEdits, DeleteAndDeleteBlank) {
  std::vector<StudioPage> pages = letters("abc");
  studio_delete_page(pages, "zz");
  EXPECT_EQ(order(pages), "abc");
  studio_delete_page(pages, "B");
  EXPECT_EQ(order(pages), "abc") << "ids compare case-sensitively";
  studio_delete_page(pages, "b");
  EXPECT_EQ(order(pages), "ac");

  struct Case {
    std::vector<bool> blank;
    const char* after;
  };
  const Case cases[] = {{{false, false, false}, "abc"}, {{true, false, true}, "b"}, {{true, true, true}, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    pages = letters("abc");
    for (std::size_t i = 0; i < pages.size(); ++i) pages[i].likely_blank = c.blank[i];
    studio_delete_blank_pages(pages);
    EXPECT_EQ(order(pages), c.after);
  }
}

TEST(StudioEdits, RotationTurnsReencodesOrKeepsTheBuffer) {
  auto image = std::make_shared<const std::string>(jpeg_page(160, 90));
  struct Case {
    std::uint16_t degrees;
    std::uint32_t width;
    std::uint32_t height;
    bool same_buffer;
  };
  const Case cases[] = {
      {90, 90, 160, false}, {450, 90, 160, false}, {180, 160, 90, false}, {270, 90, 160, false},
      {45, 160, 90, false}, {0, 160, 90, true},    {360, 160, 90, true},
  };
  auto quarter = rotate_studio_image(image, 90);
  ASSERT_TRUE(quarter);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    auto rotated = rotate_studio_image(image, c.degrees);
    ASSERT_TRUE(rotated) << rotated.error();
    EXPECT_EQ(rotated->width, c.width);
    EXPECT_EQ(rotated->height, c.height);
    EXPECT_EQ(rotated->image == image, c.same_buffer);
    EXPECT_TRUE(rotated->thumbnail_data_url.starts_with("data:image/jpeg;base64,"));
    if (!c.same_buffer) {
      EXPECT_NE(*rotated->image, *image) << "re-encoded";
    }
    if (c.degrees == 450) {
      EXPECT_EQ(*rotated->image, *quarter->image);
    }
  }
  struct Broken {
    std::string bytes;
    const char* message;
  };
  const Broken broken[] = {
      {"not a jpeg", "Could not read image dimensions (file may be damaged)."},
      {image->substr(0, image->size() / 2), "Could not decode scanned page for rotation."},
  };
  for (const Broken& b : broken) {
    auto failed = rotate_studio_image(std::make_shared<const std::string>(b.bytes), 90);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), b.message) << "the user message alone";
  }
}

TEST(StudioEdits, RotationLimitCountsEveryOtherPage) {
  // 511 pages share one MiB buffer; a filler page brings the rest to the limit minus the
  // rotated image, so the new total is exactly 512 MiB, or one byte more.
  const std::uint64_t mib = 1 << 20;
  auto shared = std::make_shared<const std::string>(mib, 's');
  auto rotated = rotate_studio_image(std::make_shared<const std::string>(jpeg_page(64, 48)), 90);
  ASSERT_TRUE(rotated);
  const std::uint64_t turned = rotated->image->size();
  for (std::uint64_t extra : {std::uint64_t{0}, std::uint64_t{1}}) {
    SCOPED_TRACE(extra);
    std::vector<StudioPage> pages;
    for (int i = 0; i < 511; ++i) pages.push_back(held("s" + std::to_string(i), shared));
    auto old_image = std::make_shared<const std::string>("old");
    pages.push_back(held("target", old_image));
    pages.push_back(held("filler", std::make_shared<const std::string>(mib - turned + extra, 'f')));
    const StudioRotated copy = *rotated;
    const StudioRotationApplied applied = apply_studio_rotation(pages, "target", copy);
    EXPECT_EQ(applied, extra == 0 ? StudioRotationApplied::Replaced : StudioRotationApplied::TooLarge);
    const StudioPage& target = pages[511];
    EXPECT_EQ(target.id, "target");
    if (extra == 0) {
      EXPECT_EQ(studio_total_bytes(pages), kStudioByteLimit);
      EXPECT_EQ(target.image, rotated->image);
      EXPECT_EQ(target.width, 48u);
    } else {
      EXPECT_EQ(target.image, old_image) << "the page keeps its old image";
      EXPECT_EQ(target.width, 0u);
    }
  }
  std::vector<StudioPage> pages = letters("ab");
  EXPECT_EQ(apply_studio_rotation(pages, "gone", *rotated), StudioRotationApplied::PageGone);
  EXPECT_EQ(studio_page_image(pages, "b"), pages[1].image);
  EXPECT_EQ(studio_page_image(pages, "gone"), nullptr);
}

}  // namespace
}  // namespace tolv
