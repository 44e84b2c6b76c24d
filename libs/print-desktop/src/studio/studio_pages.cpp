/*
 * Keeps the in-memory list of scanned pages: it builds pages from captured bytes, describes them
 * as JSON, limits how much is held, and moves, deletes and rotates them. Captured bytes are first
 * cut to the page and byte limits, then built into pages. Rotation has two steps: the slow one
 * works on a shared image without needing the list, and the second puts the result in place if the
 * page still exists and the total fits. No lock is taken here, so callers must order their access
 * to a shared list.
 */
#include "print_desktop/studio/studio_pages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "print_core/document/image_decode.hpp"
#include "print_core/document/scan_page.hpp"
#include "print_core/json/object_writer.hpp"
#include "print_core/util/uuid.hpp"

namespace tolv {
namespace {

// Used for new and rotated pages alike, so a rotation does not change the preview's scale.
constexpr std::uint32_t kThumbnailBox = 360;

// The defaults stand for bytes that cannot be read: a size of 0 by 0 and no thumbnail.
struct PageFacts {
  std::string thumbnail;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool blank = false;
};

// No step here rejects the page. An unreadable header leaves 0 by 0 and a failed preview leaves an
// empty thumbnail, so the captured bytes are kept either way.
PageFacts read_page_facts(const std::string& bytes) {
  PageFacts facts;
  const ByteView view = byte_view(bytes);
  // Only the header is read: no pixel ceiling, the decoder's own allocation budget holds.
  if (auto header = read_image_header(view, sniff_image_format(view))) {
    facts.width = header->width;
    facts.height = header->height;
  }
  facts.thumbnail = make_preview_data_url(view, kThumbnailBox).value_or("");
  facts.blank = is_blank_page(view);
  return facts;
}

}  // namespace

StudioPage build_studio_page(std::string bytes) {
  // The facts must be read before the bytes are moved into the shared image below.
  PageFacts facts = read_page_facts(bytes);
  StudioPage page;
  page.id = new_uuid_v4();
  page.thumbnail_data_url = std::move(facts.thumbnail);
  page.width = facts.width;
  page.height = facts.height;
  page.likely_blank = facts.blank;
  // The image is shared and const, so whoever holds it keeps valid bytes even after the page is
  // deleted or rotated.
  page.image = std::make_shared<const std::string>(std::move(bytes));
  return page;
}

// The offset is the number of pages that come before this list: with an offset of 10 the first
// view is page 11.
std::vector<StudioPageView> studio_page_views(const std::vector<StudioPage>& pages, std::uint64_t offset) {
  std::vector<StudioPageView> views;
  views.reserve(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const StudioPage& page = pages[i];
    views.push_back(StudioPageView{.id = page.id,
                                   .page_number = offset + i + 1,
                                   .thumbnail_data_url = page.thumbnail_data_url,
                                   .width_px = page.width,
                                   .height_px = page.height,
                                   .size_bytes = page.size_bytes(),
                                   .likely_blank = page.likely_blank});
  }
  return views;
}

void to_json(nlohmann::ordered_json& out, const StudioPageView& view) {
  out = json::ObjectWriter<nlohmann::ordered_json>()
            .add("id", view.id)
            .add("page_number", view.page_number)
            .add("thumbnail_data_url", view.thumbnail_data_url)
            .add("width_px", view.width_px)
            .add("height_px", view.height_px)
            .add("size_bytes", view.size_bytes)
            .add("likely_blank", view.likely_blank)
            .take();
}

void to_json(nlohmann::ordered_json& out, const StudioCaptureResult& result) {
  nlohmann::ordered_json pages = nlohmann::ordered_json::array();
  for (const StudioPageView& view : result.pages) {
    // The conversion of each view goes through the to_json overload above, which the library finds
    // by argument type.
    pages.push_back(view);
  }
  out = json::ObjectWriter<nlohmann::ordered_json>()
            .add("pages", pages)
            .add("partial", result.partial)
            .add("truncated_count", result.truncated_count)
            .take();
}

// The limit is compared before adding, because an unsigned sum would wrap: the largest value plus
// 1 would become 0 and slip under the byte limit. Here it stays at the largest value.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

std::uint64_t studio_total_bytes(const std::vector<StudioPage>& pages) {
  std::uint64_t total = 0;
  for (const StudioPage& page : pages) {
    total = saturating_add(total, page.size_bytes());
  }
  return total;
}

// A batch that is exactly at a limit has no room left, hence >=. choose_studio_pages uses > for
// bytes, because there the total already includes the new page and may reach the limit exactly.
bool studio_append_refused(std::size_t count, std::uint64_t total) {
  return count >= kStudioAppendPageLimit || total >= kStudioByteLimit;
}

// The page count comes from the constant, but the size is plain text and must be changed together
// with kStudioByteLimit.
std::string studio_batch_limit_message() {
  return fmt::format(
      "Dode Voruri is already at the {}-page / 512 MiB batch limit. Save or discard pages before scanning "
      "more.",
      kStudioAppendPageLimit);
}

// Keeps the longest run from the front that fits both limits. It stops at the first page that does
// not fit, even if a later one is smaller, so the kept pages have no gap. With room for 3 of 5
// small pages, 3 are kept and truncated_count is 2.
StudioPagesToAdd choose_studio_pages(std::vector<std::string> captured, std::size_t held_count,
                                     std::uint64_t held_bytes) {
  // The test comes first because the unsigned subtraction would wrap if more pages were held than
  // the maximum.
  const std::size_t room = held_count >= kStudioMaxPages ? 0 : kStudioMaxPages - held_count;
  // Counted now, because the vector is cut down before the result is made.
  const std::uint64_t captured_count = captured.size();
  std::size_t keep = 0;
  std::uint64_t total = held_bytes;
  while (keep < captured.size() && keep < room) {
    total = saturating_add(total, captured[keep].size());
    if (total > kStudioByteLimit) break;
    ++keep;
  }
  // Dropped pages are released before the kept ones are built.
  captured.erase(captured.begin() + static_cast<std::ptrdiff_t>(keep), captured.end());
  captured.shrink_to_fit();
  return StudioPagesToAdd{.chosen = std::move(captured), .truncated_count = captured_count - keep};
}

void studio_move_page(std::vector<StudioPage>& pages, std::string_view page_id, std::int32_t delta) {
  const auto found =
      std::find_if(pages.begin(), pages.end(), [&](const StudioPage& p) { return p.id == page_id; });
  if (found == pages.end()) return;
  const auto from = static_cast<std::int64_t>(found - pages.begin());
  // delta is 32-bit, so the sum cannot overflow 64 bits.
  const std::int64_t last = static_cast<std::int64_t>(pages.size()) - 1;
  // The target is held inside the list, so a delta of -5 from index 1 moves the page to the front.
  // The list is not empty here, so last is at least 0.
  const std::int64_t to = std::clamp<std::int64_t>(from + delta, 0, last);
  if (to == from) return;
  // Rotating only the range between the two places keeps the order of the other pages. Moving B by
  // 2 in A B C D goes from 1 to 3 and gives A C D B; moving D by -2 gives A D B C.
  if (to > from) {
    std::rotate(pages.begin() + from, pages.begin() + from + 1, pages.begin() + to + 1);
  } else {
    std::rotate(pages.begin() + to, pages.begin() + from, pages.begin() + from + 1);
  }
}

void studio_delete_page(std::vector<StudioPage>& pages, std::string_view page_id) {
  std::erase_if(pages, [&](const StudioPage& p) { return p.id == page_id; });
}

// Uses the flag stored when the page was built or last rotated; nothing is decoded here.
void studio_delete_blank_pages(std::vector<StudioPage>& pages) {
  std::erase_if(pages, [](const StudioPage& p) { return p.likely_blank; });
}

std::shared_ptr<const std::string> studio_page_image(const std::vector<StudioPage>& pages,
                                                     std::string_view page_id) {
  for (const StudioPage& page : pages) {
    if (page.id == page_id) return page.image;
  }
  return nullptr;
}

Result<StudioRotated, std::string> rotate_studio_image(std::shared_ptr<const std::string> image,
                                                       std::uint16_t degrees) {
  // studio_page_image returns null for an unknown id; an empty image in its place lets the code
  // below dereference it without further tests.
  if (!image) image = std::make_shared<const std::string>();
  // Turns of 0, 360 or 720 degrees hand back the same shared bytes, so the image is not encoded
  // again and loses no quality.
  if (degrees % 360 == 0) {
    PageFacts facts = read_page_facts(*image);
    return StudioRotated{.image = std::move(image),
                         .thumbnail_data_url = std::move(facts.thumbnail),
                         .width = facts.width,
                         .height = facts.height,
                         .likely_blank = facts.blank};
  }
  // The thumbnail and the blank test come from the turned pixels of the one decode.
  auto turned = rotate_scanned_page_with_preview(byte_view(*image), degrees, kThumbnailBox);
  if (!turned) return fail(std::move(turned).error().message);
  std::string bytes(turned->jpeg.begin(), turned->jpeg.end());
  // Swapping with an empty vector frees the buffer at once, where clear() would keep its capacity.
  // The encoded page is thus held twice only briefly.
  std::vector<std::uint8_t>().swap(turned->jpeg);
  return StudioRotated{.image = std::make_shared<const std::string>(std::move(bytes)),
                       .thumbnail_data_url = std::move(turned->preview_data_url).value_or(""),
                       .width = turned->width,
                       .height = turned->height,
                       .likely_blank = turned->blank};
}

// The page is looked up by id again, since it may have been moved or deleted while its image was
// being turned.
StudioRotationApplied apply_studio_rotation(std::vector<StudioPage>& pages, std::string_view page_id,
                                            StudioRotated rotated) {
  const auto found =
      std::find_if(pages.begin(), pages.end(), [&](const StudioPage& p) { return p.id == page_id; });
  if (found == pages.end()) return StudioRotationApplied::PageGone;
  // Adds up the batch as it would be after the swap: with pages of 10, 20 and 30 MiB and the
  // second now 25, the total is 65 MiB.
  std::uint64_t total = rotated.image ? rotated.image->size() : 0;
  for (auto it = pages.begin(); it != pages.end(); ++it) {
    if (it != found) total = saturating_add(total, it->size_bytes());
  }
  // Checked before any field changes, so a refused rotation leaves the old page whole.
  if (total > kStudioByteLimit) return StudioRotationApplied::TooLarge;
  found->image = std::move(rotated.image);
  found->thumbnail_data_url = std::move(rotated.thumbnail_data_url);
  found->width = rotated.width;
  found->height = rotated.height;
  found->likely_blank = rotated.likely_blank;
  return StudioRotationApplied::Replaced;
}

}  // namespace tolv
