// Dode Voruri's held pages: the record of one scanned page kept in memory, the views sent to
// the front end, the batch limits and the edits of the page list. The list itself lives in the
// application state behind its read-write lock and the Dode Voruri gate; everything here works
// on the list the caller holds.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/result.hpp"

namespace tolv {

// 512 MiB: the most page bytes Dode Voruri holds at once.
inline constexpr std::uint64_t kStudioByteLimit = 536'870'912;
// An appending capture is refused once the list holds this many pages.
inline constexpr std::size_t kStudioAppendPageLimit = 100;
// No capture makes the list longer than this.
inline constexpr std::size_t kStudioMaxPages = 200;

struct StudioPage {
  std::string id;                  // random UUID
  std::string thumbnail_data_url;  // JPEG preview within 360 × 360, or empty
  // The image as the scanner returned it; shared and never changed, so a view or a rotation
  // reads it without a copy, and a rotation replaces the pointer.
  std::shared_ptr<const std::string> image;
  std::uint32_t width = 0;  // 0 when the header is unreadable
  std::uint32_t height = 0;
  bool likely_blank = false;

  std::uint64_t size_bytes() const { return image ? image->size() : 0; }
};

struct StudioPageView {
  std::string id;
  std::uint64_t page_number = 0;  // position from 1
  std::string thumbnail_data_url;
  std::uint32_t width_px = 0;
  std::uint32_t height_px = 0;
  std::uint64_t size_bytes = 0;
  bool likely_blank = false;

  friend bool operator==(const StudioPageView&, const StudioPageView&) = default;
};

struct StudioCaptureResult {
  std::vector<StudioPageView> pages;  // the whole list after the capture
  bool partial = false;
  std::uint64_t truncated_count = 0;
};

// Never fails: bytes that are no readable image give a 0 × 0 page without preview. Decodes,
// so it belongs on the blocking pool.
StudioPage build_studio_page(std::string bytes);

std::vector<StudioPageView> studio_page_views(const std::vector<StudioPage>& pages, std::uint64_t offset);

void to_json(nlohmann::ordered_json& out, const StudioPageView& view);
void to_json(nlohmann::ordered_json& out, const StudioCaptureResult& result);

// The sum of the page sizes, saturating instead of wrapping.
std::uint64_t studio_total_bytes(const std::vector<StudioPage>& pages);
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// True when a capture may not append to a list of `count` pages holding `total` bytes.
bool studio_append_refused(std::size_t count, std::uint64_t total);
std::string studio_batch_limit_message();

// The captured pages that fit a list of `held_count` pages and `held_bytes` bytes: taken in
// order up to the first one that would break a limit; that one and all later ones are dropped.
struct StudioPagesToAdd {
  std::vector<std::string> chosen;
  std::uint64_t truncated_count = 0;
};
StudioPagesToAdd choose_studio_pages(std::vector<std::string> captured, std::size_t held_count,
                                     std::uint64_t held_bytes);

// The edits. An id that names no page changes nothing.
void studio_move_page(std::vector<StudioPage>& pages, std::string_view page_id, std::int32_t delta);
void studio_delete_page(std::vector<StudioPage>& pages, std::string_view page_id);
void studio_delete_blank_pages(std::vector<StudioPage>& pages);

// The shared image of the first page with that id, if any.
std::shared_ptr<const std::string> studio_page_image(const std::vector<StudioPage>& pages,
                                                     std::string_view page_id);

inline constexpr std::string_view kStudioRotateLimitMessage =
    "Rotating this page would exceed the 512 MiB Dode Voruri memory limit. Save or remove pages first.";

// Turns the image and rebuilds the page record from the result; the failure is the
// rotation's user message. An angle that is a whole turn keeps the very same buffer (no copy)
// and only reads it again. Blocking.
struct StudioRotated {
  std::shared_ptr<const std::string> image;
  std::string thumbnail_data_url;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool likely_blank = false;
};
Result<StudioRotated, std::string> rotate_studio_image(std::shared_ptr<const std::string> image,
                                                       std::uint16_t degrees);

enum class StudioRotationApplied { Replaced, PageGone, TooLarge };
// Puts the turned image in place of the page's old one when the list stays within its limit;
// id and position stay.
StudioRotationApplied apply_studio_rotation(std::vector<StudioPage>& pages, std::string_view page_id,
                                            StudioRotated rotated);

}  // namespace tolv
