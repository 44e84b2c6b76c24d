/*
 * Makes copies of device summaries and progress reports in which route URIs and free texts have
 * passed through the redaction helpers.
 */
#include "print_core/discovery/device_redaction.hpp"

#include "print_core/sanitize/redact.hpp"
#include "print_core/uri/uri_userinfo.hpp"

namespace tolv {

std::vector<DeviceSummary> redact_device_summaries(const std::vector<DeviceSummary>& devices) {
  // Works on a copy, so the caller's routes keep the URIs as they were.
  std::vector<DeviceSummary> out = devices;
  for (auto& device : out) {
    for (auto& route : device.routes) {
      route.id = redact_uri_userinfo(route.id);
      route.uri = redact_uri_userinfo(route.uri);
      if (route.backend_token) route.backend_token = redact_uri_userinfo(*route.backend_token);
      if (route.source_uri) route.source_uri = redact_uri_userinfo(*route.source_uri);
    }
  }
  return out;
}

DiscoveryProgress sanitize_discovery_progress(const DiscoveryProgress& progress) {
  DiscoveryProgress out;
  // Fields are carried over one by one: a field added to DiscoveryProgress stays at its default
  // here until it gets a line.
  out.run_id = progress.run_id;
  out.phase = redact_secrets(progress.phase, kDiscoveryPhaseMax);
  out.complete = progress.complete;
  out.canceled = progress.canceled;
  out.hosts_scanned = progress.hosts_scanned;
  out.devices = redact_device_summaries(progress.devices);
  out.issues = progress.issues;
  for (auto& issue : out.issues) issue.summary = redact_secrets(issue.summary, kIssueSummaryMax);
  return out;
}

}  // namespace tolv
