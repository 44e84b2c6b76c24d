// The scan side of the job ladder: per route the capture (eSCL under its client profiles, the
// SANE tool or the macOS helper program), then the saving and the scan success rules. A job
// dropped while it waits for scanimage, the helper or Ghostscript kills that child.
#include <fmt/format.h>

#include "job_frame.hpp"
#include "print_core/escl/scan_job.hpp"
#include "print_core/escl/scan_settings.hpp"
#include "print_desktop/orchestrator/jobs.hpp"
#include "print_desktop/orchestrator/route_selection.hpp"
#include "print_desktop/orchestrator/scan_save.hpp"
#include "print_desktop/proc_group/command_async.hpp"
#include "print_desktop/sane/sane_scanner.hpp"

namespace tolv {
namespace {

using jobs::JobFrame;

// The order is the order of the tries. A mode matched here leaves one profile and so no second
// try; any other text, an empty one included, gives both. The list is never empty, so the loop in
// capture_escl runs at least once.
std::vector<EsclProfile> profiles_for(std::string_view compatibility_mode) {
  if (compatibility_mode == "airscan") return {EsclProfile::AirScan};
  if (compatibility_mode == "mopria") return {EsclProfile::Mopria};
  return {EsclProfile::AirScan, EsclProfile::Mopria};
}

// The parameters are taken by value so that the coroutine owns them across its suspensions,
// whatever happens to the caller's objects.
Awaitable<Result<ScanCapture>> capture_escl(DeviceRoute route, ScanTicket ticket, EsclTimings timings) {
  const std::vector<EsclProfile> profiles = profiles_for(ticket.compatibility_mode);
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    auto outcome = co_await run_escl_scan(route.uri, ticket, timings, profiles[i]);
    if (outcome) {
      ScanCapture capture;
      capture.adapter = ExecutionAdapter::Escl;
      for (auto& page : outcome->pages) {
        capture.pages.emplace_back(page.begin(), page.end());
        // The swap frees the buffer at once, while clear() would keep its capacity for as long as
        // `outcome` lives.
        std::vector<std::uint8_t>().swap(page);  // one copy of a page at a time
      }
      capture.requested_format = outcome->requested_format;
      capture.profile = outcome->profile;
      capture.partial = outcome->partial;
      // Duplex and resolution are what the ticket asked for; the macOS branch of
      // capture_scan_pages takes what the helper reports instead.
      capture.duplex = source_is_duplex(ticket.source);
      capture.resolution_dpi = ticket.resolution;
      co_return capture;
    }
    // Only a failure before the scanner can have started lets the other profile try.
    if (!outcome.error().before_effect || i + 1 == profiles.size()) {
      // With two profiles, an error before any effect at i = 0 compares 1 with 2 and the loop goes
      // on. At i = 1 it compares 2 with 2, so the caller gets the last profile's error.
      co_return std::move(outcome).error();
    }
  }
  co_return fail(
      error_record_new(ErrorKind::ScanTransfer, "Could not reach scanner over eSCL.", "no profile"));
}

// The note as it follows a sentence: added pieces bring their own blank, while a note that
// replaced them (a write or PDF-assembly failure) gets one here.
std::string note_after_sentence(const std::string& note) {
  // An empty note stays empty, " Searchable PDF (3 OCR lines)." is left alone, and "disk full"
  // becomes " disk full". The empty test has to come first, because front() needs a character.
  return note.empty() || note.front() == ' ' ? note : " " + note;
}

// Any status besides Saved and PartialSaved is worded as a failed save. The page count is of
// captured pages, not of files: three eSCL pages with one failed write read as 3 captured pages in
// 2 files.
std::string scan_text(const ScanCapture& capture, AttemptStatus status, const ScanSaveResult& saved) {
  const std::size_t pages = capture.pages.size();
  const std::string note = note_after_sentence(saved.note);
  switch (capture.adapter) {
    case ExecutionAdapter::Escl:
      if (status == AttemptStatus::Saved) {
        return fmt::format("Saved {} page(s) via {}.{}", pages,
                           escl_profile_name(capture.profile.value_or(EsclProfile::AirScan)), note);
      }
      if (status == AttemptStatus::PartialSaved) {
        return fmt::format("Saved {} captured page(s) in {} file(s) (partial scan); please review.{}", pages,
                           saved.output_paths.size(), note);
      }
      return fmt::format("Captured {} page(s) from scanner, but saving to disk failed.{}", pages, note);
    case ExecutionAdapter::SystemScan:
      if (status == AttemptStatus::Saved) return "Saved scan via local SANE scanner." + note;
      if (status == AttemptStatus::PartialSaved)
        return "Saved partial local scan output; please review." + note;
      // Here the note replaces the sentence instead of following it, so the unpadded saved.note is
      // used.
      return saved.note.empty() ? std::string("Captured scan via local SANE scanner, but saving to disk failed.")
                                : saved.note;
    // Stands for AppleIca, the one other adapter that capture_scan_pages puts into a capture.
    default:
      if (status == AttemptStatus::Saved) {
        return fmt::format("Saved {} page(s) via macOS ImageCaptureCore.{}", pages, note);
      }
      if (status == AttemptStatus::PartialSaved) {
        return fmt::format("Saved partial scan ({} page(s)) via macOS ImageCaptureCore; please review.{}",
                           pages, note);
      }
      return fmt::format("Captured {} page(s) via macOS ImageCaptureCore, but saving to disk failed.{}",
                         pages, note);
  }
}

}  // namespace

// Keep this in step with the branches of capture_scan_pages: an adapter listed only here would be
// started and then refused, and one missing here is skipped without a capture.
bool is_scan_adapter(ExecutionAdapter adapter) {
  return adapter == ExecutionAdapter::Escl || adapter == ExecutionAdapter::SystemScan ||
         adapter == ExecutionAdapter::AppleIca;
}

Awaitable<Result<ScanCapture>> capture_scan_pages(DeviceRoute route, ScanTicket ticket, JobOptions options) {
  if (route.adapter == ExecutionAdapter::Escl) {
    co_return co_await capture_escl(std::move(route), std::move(ticket), options.escl_timings);
  }
  if (route.adapter == ExecutionAdapter::SystemScan) {
    const std::string token = route.backend_token.value_or("");
    // The lambda refers to objects in this coroutine's frame, so its work has to be awaited here
    // and not handed on.
    auto capture_page = [&token, &ticket] { return sane_capture(token, ticket); };
    auto captured = co_await run_blocking_stopping_children(std::move(capture_page));
    if (!captured) {
      co_return std::move(captured).error();
    }
    ScanCapture capture;
    capture.adapter = ExecutionAdapter::SystemScan;
    // A SANE capture holds exactly one page, which the saving code relies on when it takes
    // pages[0].
    capture.pages.push_back(std::move(captured->image));
    capture.partial = captured->partial;
    capture.resolution_dpi = ticket.resolution;
    co_return capture;
  }
  if (route.adapter == ExecutionAdapter::AppleIca) {
    // Without a token the scanner is named by the route's display name.
    const std::string scanner = route.backend_token.value_or(route.display_name);
    auto scan = [&scanner, &ticket, &options] { return ica_scan(options.bridge, scanner, ticket); };
    auto scanned = co_await run_blocking_stopping_children(std::move(scan));
    if (!scanned) {
      co_return std::move(scanned).error();
    }
    ScanCapture capture;
    capture.adapter = ExecutionAdapter::AppleIca;
    capture.pages = std::move(scanned->pages);
    capture.partial = scanned->partial;
    capture.duplex = scanned->actual_duplex;
    // The dpi must belong to the pixels, as the PDF assembly receives it: 1700 pixels at a
    // reported 200 dpi are 8.5 inches wide, but would shrink to about 5.7 at a ticket's 300.
    capture.resolution_dpi = scanned->actual_dpi.value_or(ticket.resolution);
    co_return capture;
  }
  co_return fail(error_record_new(ErrorKind::RefusedInput,
                                  "Connection type does not support direct scanning.", "not a scan adapter"));
}

// Walks the routes in the chosen order until one delivers a capture or an error ends the walk. A
// capture ends it even when saving fails, because another route would scan the paper again.
Awaitable<JobReceipt> scan_job(std::shared_ptr<JobProgressSink> sink, std::string device_id,
                               DeviceSummary device, std::optional<std::string> route_id,
                               std::optional<std::string> remembered_winner_uri, ScanTicket ticket,
                               std::optional<std::filesystem::path> receipt_log, JobOptions options) {
  auto choose = [&device, &route_id, &remembered_winner_uri] {
    return choose_routes(device.routes, DeviceKind::Scanner, route_id, remembered_winner_uri);
  };
  std::vector<DeviceRoute> routes = co_await run_blocking(std::move(choose));
  JobFrame frame(DeviceKind::Scanner, std::move(sink), std::move(device_id), device, std::move(routes));
  frame.emit();
  for (std::size_t index = 0; index < frame.routes().size(); ++index) {
    const DeviceRoute route = frame.routes()[index];
    frame.start(index, "Scanning\u2026");
    if (!is_scan_adapter(route.adapter)) {
      frame.skip(index, "Connection type does not support direct scanning.");
      continue;
    }
    auto captured = co_await capture_scan_pages(route, ticket, options);
    // Comes before the result is looked at, so a failed capture is marked as well, and before the
    // saving, which is not part of the capture.
    frame.mark_finished(index);
    if (!captured) {
      // settle_error decides how the walk goes on: true moves to the next route, false leaves the
      // remaining routes untried.
      if (frame.settle_error(index, captured.error())) {
        continue;
      }
      break;
    }
    const ScanCapture& capture = *captured;
    auto save = [&capture, &ticket, &options] { return save_scanned_pages(capture, ticket, options.bridge); };
    ScanSaveResult saved = co_await run_blocking_stopping_children(std::move(save));
    // No written file means NeedsReview, although pages were captured. With at least one file,
    // Saved needs both every write to succeed and a complete capture: two of three pages written
    // gives PartialSaved, and so does a partial capture written in full.
    AttemptStatus status = AttemptStatus::NeedsReview;
    if (!saved.output_paths.empty()) {
      status = saved.all_saved && !capture.partial ? AttemptStatus::Saved : AttemptStatus::PartialSaved;
    }
    // The text has to be built before output_paths is moved into the frame, since the eSCL wording
    // counts the paths.
    std::string text = scan_text(capture, status, saved);
    frame.settle_scan_success(index, status, std::move(text), capture.pages.size(),
                              std::move(saved.output_paths));
    break;
  }
  // Reached on every way out of the loop, also when there was no route to try, so the job returns
  // a receipt in those cases too.
  auto file = [&frame, &receipt_log] { return frame.finish(receipt_log); };
  co_return co_await run_blocking(std::move(file));
}

}  // namespace tolv
