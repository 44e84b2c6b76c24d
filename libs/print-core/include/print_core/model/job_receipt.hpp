// The account of a job: one AttemptRecord per route tried, in order, and the JobReceipt of the
// whole job, which is also one line of the receipt log.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "print_core/model/enums.hpp"

namespace tolv {

struct AttemptRecord {
  std::string route_id;
  std::string route_label;  // as shown to the user: "Ipp (LAN Scan)"
  ExecutionAdapter adapter = ExecutionAdapter::Ipp;
  AttemptStatus status = AttemptStatus::NotTried;
  std::string detail;
  std::optional<std::string> job_id;  // given by the device or the print queue
  std::optional<std::uint64_t> bytes_transferred;
  std::optional<std::uint64_t> pages_captured;
  std::optional<std::string> started_at;  // RFC 3339, UTC
  std::optional<std::string> finished_at;

  friend bool operator==(const AttemptRecord&, const AttemptRecord&) = default;
};

struct JobReceipt {
  std::string id;  // random UUID; the receipt log knows a receipt by it
  DeviceKind kind = DeviceKind::Printer;
  std::string device_name;
  std::string device_id;
  AttemptStatus outcome = AttemptStatus::NotTried;
  std::string summary;
  std::vector<std::string> output_paths;
  std::optional<std::uint64_t> page_count;
  std::vector<AttemptRecord> attempts;  // in the order the routes were tried
  std::optional<std::string> support_ref;
  std::string created_at;  // RFC 3339, UTC
  // Further facts by key (kWinnerUriKey: the URI of the route that carried the job).
  std::map<std::string, std::string> metadata;

  friend bool operator==(const JobReceipt&, const JobReceipt&) = default;
};

// The metadata key of the route that carried the job, its URI without user information.
inline constexpr const char* kWinnerUriKey = "winner_uri";
// The receipt's winning route URI, or nothing when no route carried the job.
std::optional<std::string> winner_of(const JobReceipt& receipt);

}  // namespace tolv
