// The Dode Voruri commands: capturing pages from a scanner, editing the page list (move,
// delete, rotate, clear) and saving the batch to a folder.
#include <nlohmann/json.hpp>

#include "lib/blocking.hpp"
#include "lib/commands_shared.hpp"
#include "lib/logging.hpp"
#include "lib/output_sanitation.hpp"
#include "print_core/json/compact_writer.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_desktop/studio/studio_pages.hpp"

namespace tolv::desktop {

using OJson = nlohmann::ordered_json;

namespace {

// Decodes every captured image into its page record (blocking).
std::vector<StudioPage> build_studio_pages(std::vector<std::string> images) {
  // The pages keep the order of the images, which is the order they are later appended in. No
  // images give an empty list.
  std::vector<StudioPage> pages;
  for (auto& image : images) pages.push_back(build_studio_page(std::move(image)));
  return pages;
}

std::string capture_result_json(const StudioCaptureResult& result) {
  return json::to_compact_string(nlohmann::ordered_json(result));
}

// Takes its own read lock, so an edit command must let its write lock go before calling this. The
// state comes by reference across a suspension: await the result at once, while the caller's own
// copy lives.
Awaitable<std::string> current_page_views_json(const StatePtr& state) {
  std::vector<StudioPageView> views;
  {
    const auto pages = co_await state->studio_pages.read();
    views = studio_page_views(*pages, 0);
  }
  co_return studio_page_views_json(views);
}

}  // namespace

// Starting from an explicit array makes an empty page list come out as [] and not as null.
OJson page_views_value(const std::vector<StudioPageView>& views) {
  OJson list = OJson::array();
  for (const auto& view : views) list.push_back(OJson(view));
  return list;
}

std::string studio_page_views_json(const std::vector<StudioPageView>& views) {
  return json::to_compact_string(page_views_value(views));
}

JsonAnswer studio_capture_pages(AppHandle app, StatePtr state, std::string device_id,
                                std::optional<std::string> route_id, ScanTicket ticket, bool append) {
  // Both gates refuse at once instead of waiting, and both passes are held until the coroutine
  // ends, on early returns too. Jobs and page edits are therefore turned away for the whole
  // capture.
  auto job = state->job_gate.try_enter();
  if (!job) co_return fail(std::string(kBusyJob));
  auto studio = state->studio_gate.try_enter();
  if (!studio) co_return fail(std::string(kBusyStudio));
  // A full list is refused before the catalogue is read; the studio gate keeps it as
  // counted here until the new pages are stored.
  std::size_t held_count = 0;
  // Both counts stay zero when the capture replaces the list, so pages about to be dropped take no
  // room from the new ones: with 12 pages held and append false, choose_studio_pages is given 0
  // and 0.
  std::uint64_t held_bytes = 0;
  if (append) {
    const auto pages = co_await state->studio_pages.read();
    held_count = pages->size();
    held_bytes = studio_total_bytes(*pages);
  }
  if (append && studio_append_refused(held_count, held_bytes)) co_return fail(studio_batch_limit_message());
  auto request = co_await job_request(state, device_id, std::move(route_id), std::move(ticket));
  if (!request) co_return fail(std::string("Selected scanner is no longer in the catalog. Refresh devices."));
  auto captured = co_await state->services->studio_capture(app, std::move(*request));
  if (!captured) co_return fail(std::move(captured).error());
  // Done as soon as the capture succeeds, so the route is kept for the next job even if decoding
  // the pages fails below.
  co_await remember_winner(state, device_id, captured->winner_uri);
  auto chosen = choose_studio_pages(std::move(captured->pages), held_count, held_bytes);
  // Decoding runs without a lock on the page list. A failure returns before the list is touched,
  // so the old pages survive even when this capture was to replace them.
  auto built = co_await run_blocking_or_ref("Failed processing scanned pages.", build_studio_pages,
                                            std::move(chosen.chosen));
  if (!built) co_return fail(std::move(built).error());
  StudioCaptureResult result;
  {
    // Clearing, appending and taking the views happen under one write lock: a reader sees the old
    // list or the finished new one, and the views answer for exactly the pages stored.
    const auto pages = co_await state->studio_pages.write();
    if (!append) pages->clear();
    for (auto& page : *built) pages->push_back(std::move(page));
    result.pages = studio_page_views(*pages, 0);
  }
  // Pages left out by the limits make the capture partial as well.
  result.partial = captured->partial || chosen.truncated_count > 0;
  result.truncated_count = chosen.truncated_count;
  co_return capture_result_json(result);
}

JsonAnswer studio_save_batch(StatePtr state, std::string device_id, ScanTicket ticket) {
  // The studio gate is needed as well as the job gate: it keeps edits and captures out between
  // reading the images and clearing the list, so that the pages cleared are the ones that were
  // handed to the save.
  auto job = state->job_gate.try_enter();
  if (!job) co_return fail(std::string(kBusyJob));
  auto studio = state->studio_gate.try_enter();
  if (!studio) co_return fail(std::string(kBusyStudio));
  // The folder is checked before the pages are read, so a refused folder is reported even
  // when there is nothing to save.
  auto folder = check_scan_folder(*state, ticket);
  if (!folder) co_return fail(std::move(folder).error());
  std::string device_name = "Dode Voruri";
  {
    const auto devices = co_await state->devices.read();
    // A device that has left the catalogue does not stop the save, as it would a capture: the
    // pages are already held, and the device only supplies a name. Without a match the default
    // name stays.
    for (const auto& held : *devices) {
      if (held.id == device_id) {
        device_name = held.display_name;
        break;
      }
    }
  }
  // The save shares the held images: a batch of hundreds of megabytes is not copied.
  std::vector<SharedBytes> images;
  {
    const auto pages = co_await state->studio_pages.read();
    images.reserve(pages->size());
    // A page without an image still gets an entry, an empty one, so the images match the page list
    // in number and order.
    for (const auto& page : *pages) images.push_back(page.image ? SharedBytes(page.image) : SharedBytes());
  }
  if (images.empty()) co_return fail(std::string("Dode Voruri has no pages to save."));
  StudioSaveRequest request{std::move(images),      std::move(ticket),    *folder,
                            std::move(device_name), std::move(device_id), state->jobs_path};
  auto saved = co_await state->services->studio_save(std::move(request));
  if (!saved) co_return fail(std::move(saved).error());
  // The save decides whether the pages go. Without clear_pages they stay in the list, and a
  // receipt is returned either way.
  if (saved->clear_pages) {
    const auto pages = co_await state->studio_pages.write();
    pages->clear();
  }
  co_return receipt_json(sanitize_receipt(std::move(saved->receipt)));
}

JsonAnswer studio_move_page(StatePtr state, std::string page_id, std::int32_t delta) {
  auto pass = state->studio_gate.try_enter();
  if (!pass) co_return fail(std::string(kBusyStudio));
  {
    // The block ends the write lock before current_page_views_json asks for a read lock; without
    // it the coroutine would wait for itself. The studio gate stays held, so the views show the
    // list as this edit left it.
    const auto pages = co_await state->studio_pages.write();
    // The tolv:: prefix names the page-list function; the bare name would first find this command,
    // which is called the same.
    tolv::studio_move_page(*pages, page_id, delta);
  }
  co_return co_await current_page_views_json(state);
}

JsonAnswer studio_delete_page(StatePtr state, std::string page_id) {
  auto pass = state->studio_gate.try_enter();
  if (!pass) co_return fail(std::string(kBusyStudio));
  {
    const auto pages = co_await state->studio_pages.write();
    tolv::studio_delete_page(*pages, page_id);
  }
  co_return co_await current_page_views_json(state);
}

JsonAnswer studio_delete_blank_pages(StatePtr state) {
  auto pass = state->studio_gate.try_enter();
  if (!pass) co_return fail(std::string(kBusyStudio));
  {
    const auto pages = co_await state->studio_pages.write();
    tolv::studio_delete_blank_pages(*pages);
  }
  co_return co_await current_page_views_json(state);
}

JsonAnswer studio_clear(StatePtr state) {
  auto pass = state->studio_gate.try_enter();
  if (!pass) co_return fail(std::string(kBusyStudio));
  {
    const auto pages = co_await state->studio_pages.write();
    pages->clear();
  }
  co_return std::string("null");
}

JsonAnswer studio_rotate_page(StatePtr state, std::string page_id, std::uint16_t degrees) {
  auto pass = state->studio_gate.try_enter();
  if (!pass) co_return fail(std::string(kBusyStudio));
  // The rotation takes three steps: share the image under a read lock, rotate it with no lock
  // held, then store the result under a write lock. The shared pointer keeps the bytes alive in
  // between, and the studio gate keeps other edits away from the page.
  std::shared_ptr<const std::string> image;
  {
    const auto pages = co_await state->studio_pages.read();
    image = tolv::studio_page_image(*pages, page_id);
  }
  // When there is no image to rotate, the command gives no error and answers with the list as it
  // stands.
  if (image) {
    auto rotated =
        co_await run_blocking_or_ref("Could not rotate page.", tolv::rotate_studio_image, image, degrees);
    if (!rotated) co_return fail(std::move(rotated).error());
    const auto pages = co_await state->studio_pages.write();
    // Only TooLarge is turned into a failure; any other outcome leads to the current page views.
    if (tolv::apply_studio_rotation(*pages, page_id, std::move(*rotated)) ==
        tolv::StudioRotationApplied::TooLarge) {
      co_return fail(std::string(tolv::kStudioRotateLimitMessage));
    }
  }
  co_return co_await current_page_views_json(state);
}

}  // namespace tolv::desktop
