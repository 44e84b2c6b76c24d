/*
 * Keeps the running record of one print or scan job and turns it into a receipt. Attempts and
 * routes are addressed by the same index: a caller starts an index, then ends it as skipped,
 * failed, under review or successful, and the sink is shown the new list. Skips and before-effect
 * failures leave the job's outcome alone so that a later route can still decide it, while a review
 * or a success sets it. The receipt is a snapshot of that state, so finish comes last.
 */
#include "job_frame.hpp"

#include "print_core/sanitize/support_ref.hpp"
#include "print_core/store/receipt_log.hpp"
#include "print_core/uri/uri_userinfo.hpp"
#include "print_core/util/time.hpp"
#include "print_core/util/uuid.hpp"
#include "print_desktop/orchestrator/route_selection.hpp"

namespace tolv::jobs {
namespace {

// This text stands until a settle step replaces it. With no routes the print loop runs zero times,
// so it becomes the receipt's summary.
std::string_view default_summary(DeviceKind kind, bool any_route) {
  if (kind == DeviceKind::Printer) {
    return any_route ? "All safe print connections failed before sending the document."
                     : "No current printable connection is available for this printer.";
  }
  return any_route ? "All scan paths failed before capturing pages."
                   : "No current scannable connection is available for this scanner.";
}

}  // namespace

// Members initialise in declaration order, so attempts_ and summary_ read the routes_ member,
// already filled, and not the moved-from parameter.
JobFrame::JobFrame(DeviceKind kind, std::shared_ptr<JobProgressSink> sink, std::string device_id,
                   const DeviceSummary& device, std::vector<DeviceRoute> routes)
    : kind_(kind),
      sink_(std::move(sink)),
      device_id_(std::move(device_id)),
      device_name_(device.display_name),
      device_key_(device.id),
      routes_(std::move(routes)),
      attempts_(attempts_from_routes(routes_)),
      summary_(default_summary(kind, !routes_.empty())) {}

void JobFrame::emit() const {
  if (sink_) {
    sink_->job_progress(kind_, device_id_, attempts_);
  }
}

void JobFrame::start(std::size_t index, std::string_view detail) {
  AttemptRecord& attempt = attempts_[index];
  attempt.status = AttemptStatus::Trying;
  attempt.started_at = now_rfc3339();
  attempt.detail = std::string(detail);
  emit();
}

void JobFrame::update_detail(std::size_t index, std::string detail) {
  attempts_[index].detail = std::move(detail);
  emit();
}

void JobFrame::mark_finished(std::size_t index) { attempts_[index].finished_at = now_rfc3339(); }

void JobFrame::skip(std::size_t index, std::string text) {
  mark_finished(index);
  attempts_[index].status = AttemptStatus::Skipped;
  attempts_[index].detail = std::move(text);
  emit();
}

void JobFrame::fail_before_effect(std::size_t index, std::string message, bool also_summary) {
  mark_finished(index);
  attempts_[index].status = AttemptStatus::FailedBeforeEffect;
  // Copied here because the message is moved into the attempt just below.
  if (also_summary) {
    summary_ = message;
  }
  attempts_[index].detail = std::move(message);
  emit();
}

// The result steers the caller's loop: true moves on to the next route, false ends the job with
// this attempt under review.
bool JobFrame::settle_error(std::size_t index, const ErrorRecord& error) {
  if (error.before_effect) {
    fail_before_effect(index, error.message, false);
    return true;
  }
  settle_reviewed(index, error, std::nullopt, 0);
  return false;
}

void JobFrame::settle_reviewed(std::size_t index, const ErrorRecord& error, std::optional<std::string> job_id,
                               std::uint64_t bytes) {
  AttemptRecord& attempt = attempts_[index];
  // An end time that is already set is kept, so it still tells when the work itself stopped.
  if (!attempt.finished_at) {
    mark_finished(index);
  }
  attempt.status = AttemptStatus::NeedsReview;
  attempt.detail = error.message;
  // A call from settle_error brings no id and 0 bytes, and then the attempt's own values stay
  // untouched.
  if (job_id || bytes > 0) {
    attempt.job_id = std::move(job_id);
    attempt.bytes_transferred = bytes;
  }
  outcome_ = AttemptStatus::NeedsReview;
  summary_ = kind_ == DeviceKind::Printer
                 ? error.message + " Automatic fallback stopped to avoid duplicate printing."
                 : error.message;
  emit();
}

void JobFrame::settle_print_success(std::size_t index, PrintOutcome outcome) {
  mark_finished(index);
  AttemptRecord& attempt = attempts_[index];
  attempt.status = AttemptStatus::SentToPrinter;
  attempt.job_id = std::move(outcome.job_id);
  attempt.bytes_transferred = outcome.bytes_transferred;
  attempt.detail = outcome.detail;
  outcome_ = AttemptStatus::SentToPrinter;
  summary_ = std::move(outcome.detail);
  winner_ = routes_[index].uri;
  emit();
}

void JobFrame::settle_scan_success(std::size_t index, AttemptStatus status, std::string text,
                                   std::uint64_t pages, std::vector<std::string> output_paths) {
  AttemptRecord& attempt = attempts_[index];
  attempt.status = status;
  attempt.pages_captured = pages;
  attempt.detail = text;
  outcome_ = status;
  summary_ = std::move(text);
  page_count_ = pages;
  output_paths_ = std::move(output_paths);
  // Pages may have been captured without being saved; the route counts as the winner only when the
  // status is Saved.
  if (status == AttemptStatus::Saved) {
    winner_ = routes_[index].uri;
  }
  emit();
}

JobReceipt JobFrame::finish(const std::optional<std::filesystem::path>& receipt_log) const {
  JobReceipt receipt;
  receipt.id = new_uuid_v4();
  receipt.kind = kind_;
  receipt.device_name = device_name_;
  receipt.device_id = device_key_;
  receipt.outcome = outcome_;
  receipt.summary = summary_;
  receipt.output_paths = output_paths_;
  receipt.page_count = page_count_;
  receipt.attempts = attempts_;
  // outcome_ starts as FailedBeforeEffect, so a job in which no route was tried, or each was
  // skipped, also gets a support reference.
  if (outcome_ == AttemptStatus::FailedBeforeEffect || outcome_ == AttemptStatus::NeedsReview) {
    receipt.support_ref = new_support_ref();
  }
  receipt.created_at = now_rfc3339();
  if (winner_) {
    // A URI can carry a user name and password, so that part is redacted before the receipt is
    // filed or returned.
    receipt.metadata.emplace(kWinnerUriKey, redact_uri_userinfo(*winner_));
  }
  if (receipt_log) {
    // A receipt that cannot be filed is still the job's answer.
    (void)append_receipt(*receipt_log, receipt);
  }
  return receipt;
}

}  // namespace tolv::jobs
