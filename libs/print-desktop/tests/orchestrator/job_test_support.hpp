// Shared pieces of the job tests: a sink that records every progress report, route, device
// and ticket builders, small real documents and scan pages, and a compact view of a receipt.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "print_core/document/image_encode.hpp"
#include "print_core/document/text_pdf.hpp"
#include "print_core/model/device_summary.hpp"
#include "print_core/model/enums.hpp"
#include "print_core/model/job_receipt.hpp"
#include "print_core/model/print_ticket.hpp"
#include "print_desktop/orchestrator/job_progress.hpp"

namespace tolv::job_test {

struct Report {
  DeviceKind kind;
  std::string device_id;
  std::vector<AttemptRecord> attempts;
};

class RecordingSink final : public JobProgressSink {
 public:
  void job_progress(DeviceKind kind, const std::string& device_id,
                    const std::vector<AttemptRecord>& attempts) override {
    std::lock_guard lock(mutex_);
    reports_.push_back({kind, device_id, attempts});
  }
  std::vector<Report> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // One line per report: "status:detail" of each attempt, joined by " | ".
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const Report& report : reports()) {
      std::string line;
      for (const AttemptRecord& a : report.attempts) {
        if (!line.empty()) line += " | ";
        line += std::string(json_name(a.status)) + ":" + a.detail;
      }
      out.push_back(line);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Report> reports_;
};

inline DeviceRoute printer_route(std::string id, ExecutionAdapter adapter, std::string uri,
                                 std::uint16_t priority) {
  DeviceRoute r;
  r.id = std::move(id);
  r.kind = DeviceKind::Printer;
  r.adapter = adapter;
  r.uri = std::move(uri);
  r.display_name = "Lab printer";
  r.source_label = "Lab";
  r.reachability = Reachability::OnlineNow;
  r.execution_ready = true;
  r.priority = priority;
  return r;
}

inline DeviceRoute scanner_route(std::string id, ExecutionAdapter adapter, std::string uri,
                                 std::uint16_t priority) {
  DeviceRoute r = printer_route(std::move(id), adapter, std::move(uri), priority);
  r.kind = DeviceKind::Scanner;
  r.display_name = "Lab scanner";
  return r;
}

// A SANE route for the stand-in scanimage ("none" in the id without a token).
inline DeviceRoute sane_route(std::optional<std::string> token, std::uint16_t priority) {
  DeviceRoute r = scanner_route("sane-" + token.value_or("none"), ExecutionAdapter::SystemScan,
                                "scanimage:" + token.value_or(""), priority);
  r.backend_token = std::move(token);
  return r;
}

inline DeviceRoute ica_route(std::uint16_t priority) {
  DeviceRoute r = scanner_route("ica", ExecutionAdapter::AppleIca, "ica:Lab", priority);
  r.backend_token = "ICA-1";
  return r;
}

inline DeviceSummary device_with(std::vector<DeviceRoute> routes) {
  DeviceSummary d;
  d.id = "device-1";
  d.display_name = "Lab device";
  d.routes = std::move(routes);
  return d;
}

// A one-sided A4 ticket in automatic colour for `file`, every other field at its default.
inline PrintTicket plain_ticket(const std::filesystem::path& file) {
  PrintTicket t;
  t.file_path = file.string();
  t.sides = "one-sided";
  t.media = "iso_a4_210x297mm";
  t.color_mode = "auto";
  return t;
}

inline std::string small_pdf(const std::string& text = "Lab page") {
  return text_to_pdf(text, "iso_a4_210x297mm");
}

// A real JPEG page of the given size with a little structure in it.
inline std::string jpeg_page(std::uint32_t width, std::uint32_t height, std::uint8_t shade = 200) {
  RgbImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<std::size_t>(width) * height * 3, shade);
  for (std::uint32_t y = 0; y < height; y += 8) {
    for (std::uint32_t x = 0; x < width / 2; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
      image.pixels[at] = 20;
      image.pixels[at + 1] = 20;
      image.pixels[at + 2] = 20;
    }
  }
  auto encoded = encode_jpeg(image, 85);
  return std::string(encoded->begin(), encoded->end());
}

inline std::vector<std::string> statuses(const JobReceipt& receipt) {
  std::vector<std::string> out;
  for (const auto& a : receipt.attempts) out.emplace_back(json_name(a.status));
  return out;
}

}  // namespace tolv::job_test
