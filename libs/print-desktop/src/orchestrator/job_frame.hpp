// The attempt ladder both job kinds share: the attempt list, the progress report after every
// change, the settle rules and the receipt at the end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/model/device_route.hpp"
#include "print_core/model/device_summary.hpp"
#include "print_core/model/error_record.hpp"
#include "print_core/model/job_receipt.hpp"
#include "print_desktop/orchestrator/job_progress.hpp"

namespace tolv::jobs {

// The success of one print route.
struct PrintOutcome {
  std::optional<std::string> job_id;
  std::uint64_t bytes_transferred = 0;
  std::string detail;
};

class JobFrame {
 public:
  JobFrame(DeviceKind kind, std::shared_ptr<JobProgressSink> sink, std::string device_id,
           const DeviceSummary& device, std::vector<DeviceRoute> routes);

  const std::vector<DeviceRoute>& routes() const { return routes_; }
  void emit() const;

  // not_tried -> trying with its start time and working text, reported.
  void start(std::size_t index, std::string_view detail);
  // A new working text while the attempt stays trying, reported.
  void update_detail(std::size_t index, std::string detail);
  void mark_finished(std::size_t index);
  void skip(std::size_t index, std::string text);
  // An end of the print steps' own: failed_before_effect with the message, optionally also the
  // job's summary; the job goes on.
  void fail_before_effect(std::size_t index, std::string message, bool also_summary);
  // Ends the job for review without touching the attempt (a preparation that may have had an
  // effect keeps its attempt failed_before_effect).
  void stop_for_review() { outcome_ = AttemptStatus::NeedsReview; }
  // The before-effect rule; true when the next route may be tried.
  bool settle_error(std::size_t index, const ErrorRecord& error);
  // The rule above for a failure after which the job carries what the printer already took.
  void settle_reviewed(std::size_t index, const ErrorRecord& error, std::optional<std::string> job_id,
                       std::uint64_t bytes);
  void settle_print_success(std::size_t index, PrintOutcome outcome);
  // A scan capture that returned pages, after saving: status, texts, pages and paths.
  void settle_scan_success(std::size_t index, AttemptStatus status, std::string text, std::uint64_t pages,
                           std::vector<std::string> output_paths);
  // finished_at of the attempt was set when the capture returned; no mark_finished here.

  // Builds the receipt and files it when a log is given.
  JobReceipt finish(const std::optional<std::filesystem::path>& receipt_log) const;

 private:
  DeviceKind kind_;
  std::shared_ptr<JobProgressSink> sink_;
  std::string device_id_;
  std::string device_name_;
  std::string device_key_;
  std::vector<DeviceRoute> routes_;
  std::vector<AttemptRecord> attempts_;
  AttemptStatus outcome_ = AttemptStatus::FailedBeforeEffect;
  std::string summary_;
  std::optional<std::string> winner_;
  std::vector<std::string> output_paths_;
  std::optional<std::uint64_t> page_count_;
};

}  // namespace tolv::jobs
