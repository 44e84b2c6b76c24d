// What the job lab tests share: entering the lab, one trust store per test process, a
// runtime started inside the lab, TMPDIR on a folder of the test's own, and AppSocket sinks
// that keep every connection's bytes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "../orchestrator/job_test_support.hpp"
#include "print_core/net/runtime.hpp"
#include "print_desktop/orchestrator/jobs.hpp"
#include "tolv_test/lab.hpp"
#include "tolv_test/lab_trust.hpp"

namespace tolv::job_lab {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// socat on 127.0.0.1:port writing each connection to a file of its own; `system` is the shell
// command that takes the bytes (default: keep them all).
class SocketSink {
 public:
  SocketSink(const fs::path& dir, int port, const std::string& system = "")
      : dir_(dir / ("sink-" + std::to_string(port))) {
    fs::create_directories(dir_);
    const std::string keep = system.empty() ? "cat > " + dir_.string() + "/job-$$.prn" : system;
    process_ = tolv_test::PeerProcess::start(
        {"socat", "-u", "TCP-LISTEN:" + std::to_string(port) + ",reuseaddr,fork", "SYSTEM:" + keep}, {},
        dir / ("socat-" + std::to_string(port) + ".log"));
    ready_ = process_.wait_for_tcp_port(port);
  }
  bool ready() const { return ready_; }
  // Every non-empty connection's bytes, waiting up to `wait` for `expected` bytes to arrive.
  std::string received(std::size_t expected = 0, std::chrono::milliseconds wait = 500ms) const {
    const auto until = std::chrono::steady_clock::now() + (expected > 0 ? 30s : wait);
    std::string all;
    do {
      all.clear();
      for (const auto& entry : fs::directory_iterator(dir_)) {
        if (entry.is_regular_file() && entry.file_size() > 0) all += tolv_test::read_file(entry.path());
      }
      if (expected > 0 && all.size() >= expected) break;
      std::this_thread::sleep_for(25ms);
    } while (std::chrono::steady_clock::now() < until);
    return all;
  }

 private:
  fs::path dir_;
  tolv_test::PeerProcess process_;
  bool ready_ = false;
};

class JobLab : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLV_ENTER_LAB();
    (void)tolv_test::lab_trust_store();
    if (const char* saved = getenv("TMPDIR")) saved_tmpdir_ = saved;
    setenv("TMPDIR", tmp.path().c_str(), 1);
    runtime_.emplace();
  }
  void TearDown() override {
    runtime_.reset();
    if (saved_tmpdir_) {
      setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

  JobReceipt print(const DeviceSummary& device, const PrintTicket& ticket, JobOptions options = {},
                   std::optional<std::string> route_id = std::nullopt) {
    return runtime_->block_on(print_job(sink, "device-1", device, std::move(route_id), std::nullopt, ticket,
                                        log_path(), std::move(options)));
  }
  JobReceipt scan(const DeviceSummary& device, const ScanTicket& ticket, JobOptions options = {}) {
    return runtime_->block_on(scan_job(sink, "device-1", device, std::nullopt, std::nullopt, ticket,
                                       log_path(), std::move(options)));
  }
  fs::path log_path() const { return dir.path() / "data" / "jobs.jsonl"; }
  bool tmp_is_clean() const {
    for (const auto& e : fs::directory_iterator(tmp.path())) {
      if (!e.path().filename().string().starts_with("tolv-")) return false;
    }
    return true;
  }

  tolv_test::TempDir dir{"jobs-lab"};
  tolv_test::TempDir tmp{"jobs-lab-tmp"};
  std::shared_ptr<job_test::RecordingSink> sink = std::make_shared<job_test::RecordingSink>();
  std::optional<Runtime> runtime_;
  std::optional<std::string> saved_tmpdir_;
};

}  // namespace tolv::job_lab
