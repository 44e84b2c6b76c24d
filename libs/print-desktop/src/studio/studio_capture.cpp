/*
 * Captures pages by trying a device's scanner routes in order until one delivers, and reports each
 * step to a progress sink. The attempt records are indexed like the routes; the coroutine changes
 * a record in place and then emits the whole list. A failed route gives way to the next only when
 * its error says that nothing had taken effect yet, and other failures end the capture. Choosing
 * routes and turning pages are handed to run_blocking and awaited.
 */
#include "print_desktop/studio/studio_capture.hpp"

#include <fmt/format.h>

#include "print_core/document/scan_page.hpp"
#include "print_core/sanitize/redact.hpp"
#include "print_core/uri/uri_userinfo.hpp"
#include "print_core/util/time.hpp"
#include "print_desktop/orchestrator/route_selection.hpp"

namespace tolv {
namespace {

constexpr std::size_t kMessageLimit = 400;

// Keeps the attempt records together with the sink that shows them. A change made through at() is
// not published until emit() is called.
class CaptureLadder {
 public:
  CaptureLadder(std::shared_ptr<JobProgressSink> sink, std::string device_id,
                std::vector<AttemptRecord> attempts)
      : sink_(std::move(sink)), device_id_(std::move(device_id)), attempts_(std::move(attempts)) {}

  void emit() const {
    // A null sink is allowed and means that nobody follows the progress.
    if (sink_) sink_->job_progress(DeviceKind::Scanner, device_id_, attempts_);
  }
  // The index is not checked: it relies on one record for each route, in the same order. The
  // reference stays valid because the vector never grows after construction.
  AttemptRecord& at(std::size_t index) { return attempts_[index]; }

 private:
  std::shared_ptr<JobProgressSink> sink_;
  std::string device_id_;
  std::vector<AttemptRecord> attempts_;
};

// Back sides of a duplex capture come upside down: the second, fourth, ... page is turned; a
// page that cannot be turned stays as it came.
void turn_back_sides(std::vector<std::string>& pages) {
  // Index 1 is the second page, so of four pages those at 1 and 3 are turned.
  for (std::size_t i = 1; i < pages.size(); i += 2) {
    auto turned = rotate_scanned_page(byte_view(pages[i]), 180);
    if (turned) pages[i].assign(turned->begin(), turned->end());
  }
}

}  // namespace

Awaitable<Result<StudioCaptured, std::string>> capture_studio_pages(std::shared_ptr<JobProgressSink> sink,
                                                                    std::string device_id,
                                                                    DeviceSummary device,
                                                                    std::optional<std::string> route_id,
                                                                    std::optional<std::string> remembered_uri,
                                                                    ScanTicket ticket, JobOptions options) {
  // The ticket is this coroutine's own copy, so the caller's format is left as it was.
  ticket.format = "jpeg";
  // The references point into this coroutine's frame, which stays alive while it is suspended on
  // the call below.
  auto choose = [&device, &route_id, &remembered_uri] {
    return choose_routes(device.routes, DeviceKind::Scanner, route_id, remembered_uri);
  };
  const std::vector<DeviceRoute> routes = co_await run_blocking(std::move(choose));
  CaptureLadder ladder(std::move(sink), std::move(device_id), attempts_from_routes(routes));
  ladder.emit();
  // Returned unchanged when there are no routes or when all were skipped; a failed capture
  // replaces it.
  std::string last_error = "No scannable route succeeded.";

  for (std::size_t index = 0; index < routes.size(); ++index) {
    const DeviceRoute& route = routes[index];
    AttemptRecord& attempt = ladder.at(index);
    attempt.status = AttemptStatus::Trying;
    attempt.started_at = now_rfc3339();
    attempt.detail = "Capturing page(s) into Dode Voruri\u2026";
    ladder.emit();
    // A skip leaves last_error alone, so an earlier real failure remains the message that is
    // returned.
    if (!is_scan_adapter(route.adapter)) {
      attempt.status = AttemptStatus::Skipped;
      attempt.detail = "Connection type does not support Dode Voruri capture.";
      attempt.finished_at = now_rfc3339();
      ladder.emit();
      continue;
    }
    auto captured = co_await capture_scan_pages(route, ticket, options);
    attempt.finished_at = now_rfc3339();
    if (!captured) {
      const ErrorRecord& error = captured.error();
      last_error = error.message;
      attempt.detail = error.message;
      // Only with before_effect set can another route run without the risk of feeding the same
      // paper twice.
      if (error.before_effect) {
        attempt.status = AttemptStatus::FailedBeforeEffect;
        ladder.emit();
        continue;
      }
      attempt.status = AttemptStatus::NeedsReview;
      ladder.emit();
      co_return fail(redact_secrets(last_error, kMessageLimit));
    }
    ScanCapture capture = std::move(captured).value();
    // The scanner has run by now and paper may have passed through, so an empty result ends the
    // capture instead of trying the next route.
    if (capture.pages.empty()) {
      attempt.status = AttemptStatus::NeedsReview;
      attempt.detail = "Scanner finished without returning any pages.";
      ladder.emit();
      co_return fail(std::string("Scanner finished without returning any pages."));
    }
    // A single page has no back side to turn. The lambda may hold a reference because it is
    // awaited before capture is used again.
    if (capture.duplex && capture.pages.size() > 1) {
      auto turn = [&capture] { turn_back_sides(capture.pages); };
      co_await run_blocking(std::move(turn));
    }
    const std::size_t count = capture.pages.size();
    attempt.pages_captured = count;
    attempt.status = capture.partial ? AttemptStatus::PartialSaved : AttemptStatus::Saved;
    attempt.detail =
        capture.partial
            ? fmt::format("Captured {} page(s) into Dode Voruri (partial scan \u2014 review pages).", count)
            : fmt::format("Captured {} page(s) into Dode Voruri.", count);
    ladder.emit();
    StudioCaptured result;
    result.pages = std::move(capture.pages);
    result.partial = capture.partial;
    // A partial capture names no winner, so a run that did not finish offers no route to prefer
    // next time.
    if (!capture.partial) result.winner_uri = redact_uri_userinfo(route.uri);
    co_return result;
  }
  co_return fail(redact_secrets(last_error, kMessageLimit));
}

}  // namespace tolv
