/*
 * Turns job receipts, attempts and discovery progress into redacted copies and compact JSON, and
 * sends the job:progress and discovery:progress events. A receipt is cleaned field by field, its
 * attempts by the same routine that cleans those of a job:progress event. The emitters clean
 * before they serialise, while the serialisers write what they are given, so their callers must
 * pass records that are already cleaned.
 */
#include "lib/output_sanitation.hpp"

#include <nlohmann/json.hpp>

#include "print_core/json/compact_writer.hpp"
#include "print_core/json/devices_json.hpp"
#include "print_core/json/receipts_json.hpp"
#include "print_core/sanitize/redact.hpp"
#include "print_core/uri/uri_userinfo.hpp"

namespace tolv::desktop {

std::vector<AttemptRecord> sanitize_attempts(const std::vector<AttemptRecord>& attempts) {
  std::vector<AttemptRecord> out;
  out.reserve(attempts.size());
  for (const auto& attempt : attempts) {
    // The caller's records keep their full route and detail; only this copy is redacted.
    AttemptRecord copy = attempt;
    copy.route_id = redact_uri_userinfo(copy.route_id);
    copy.detail = redact_secrets(copy.detail, kAttemptDetailMax);
    out.push_back(std::move(copy));
  }
  return out;
}

JobReceipt sanitize_receipt(JobReceipt receipt) {
  receipt.summary = redact_secrets(receipt.summary, kSummaryMax);
  // Only the values are rewritten; the keys pass through unchanged.
  for (auto& [key, value] : receipt.metadata) {
    value = redact_uri_userinfo(value);
  }
  receipt.attempts = sanitize_attempts(receipt.attempts);
  return receipt;
}

std::vector<JobReceipt> sanitize_receipts(std::vector<JobReceipt> receipts) {
  for (auto& receipt : receipts) {
    receipt = sanitize_receipt(std::move(receipt));
  }
  return receipts;
}

std::string serialize_job_progress(const JobProgress& progress) {
  // ordered_json keeps insertion order, so the text has kind, device_id and attempts in that
  // order; plain json would sort them by name.
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["kind"] = progress.kind;
  value["device_id"] = progress.device_id;
  value["attempts"] = progress.attempts;
  return json::to_compact_string(value);
}

namespace {
void emit_job_progress(const AppHandle& app, std::string kind, const std::string& device_id,
                       std::vector<AttemptRecord> attempts) {
  JobProgress progress{std::move(kind), device_id, sanitize_attempts(attempts)};
  // A failed send never stops the job.
  (void)app.emit("job:progress", serialize_job_progress(progress));
}
}  // namespace

void emit_print_job_progress(const AppHandle& app, const std::string& device_id,
                             std::vector<AttemptRecord> attempts) {
  emit_job_progress(app, "printer", device_id, std::move(attempts));
}

void emit_scan_job_progress(const AppHandle& app, const std::string& device_id,
                            std::vector<AttemptRecord> attempts) {
  emit_job_progress(app, "scanner", device_id, std::move(attempts));
}

DiscoveryProgress emit_discovery_progress(const AppHandle& app, const DiscoveryProgress& progress) {
  // The event and the return value come from the same cleaned copy, so a caller that keeps the
  // result holds what was sent.
  DiscoveryProgress clean = sanitize_discovery_progress(progress);
  (void)app.emit("discovery:progress", discovery_progress_json(clean));
  return clean;
}

std::string receipts_json(const std::vector<JobReceipt>& receipts) {
  std::string out = "[";
  for (std::size_t i = 0; i < receipts.size(); ++i) {
    // The comma precedes each element but the first, so an empty list gives [] and two receipts
    // give [a,b].
    if (i > 0) out += ',';
    job_receipt_to_writer(receipts[i], out);
  }
  out += ']';
  return out;
}

std::string discovery_progress_json(const DiscoveryProgress& progress) {
  nlohmann::ordered_json value = progress;
  return json::to_compact_string(value);
}

}  // namespace tolv::desktop
