// Cost of the receipt log as it grows: every load and every append reads the whole log.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "print_core/json/receipts_json.hpp"
#include "print_core/store/receipt_log.hpp"

namespace {

// Receipts differ only in their id. Adding `n` to a twelve-digit base keeps ids equally long (7
// ends in 100000000007), so a log's size depends only on its line count.
tolv::JobReceipt sample_receipt(int n) {
  tolv::JobReceipt receipt;
  receipt.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + n);
  receipt.device_name = "Office printer";
  receipt.device_id = "device-1";
  receipt.outcome = tolv::AttemptStatus::SentToPrinter;
  receipt.summary = "Sent to printer over IPP.";
  receipt.created_at = "2026-01-02T03:04:05.120+00:00";
  tolv::AttemptRecord attempt;
  attempt.route_id = "route-1";
  attempt.route_label = "Ipp (LAN Scan)";
  attempt.status = tolv::AttemptStatus::SentToPrinter;
  attempt.detail = "Printer accepted job 42.";
  attempt.bytes_transferred = 123456;
  receipt.attempts = {attempt, attempt};
  receipt.metadata = {{"winner_uri", "ipps://printer.local:631/ipp/print"}};
  return receipt;
}

// A log of `lines` receipts in a fresh temporary folder.
std::filesystem::path make_log(int lines) {
  // mkdtemp overwrites the X's in place, so this must be a writable array, not a pointer to a
  // literal.
  char pattern[] = "/tmp/tolv-receipt-bench-XXXXXX";
  const std::filesystem::path folder = ::mkdtemp(pattern);
  const auto log = folder / "jobs.jsonl";
  for (int i = 0; i < lines; ++i) {
    // Append number i reads the i lines before it, so 2000 lines cost 1,999,000 line reads.
    // Callers therefore build the log before their timed loop.
    if (!tolv::append_receipt(log, sample_receipt(i))) {
      std::abort();
    }
  }
  return log;
}

void BM_LoadReceipts(benchmark::State& state) {
  const auto log = make_log(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto receipts = tolv::load_receipts(log, 50);
    benchmark::DoNotOptimize(receipts);
  }
  // Items are lines in the log, not receipts returned, so the rates at 100 and 2000 lines compare
  // directly.
  state.SetItemsProcessed(state.iterations() * state.range(0));
  // The log sits alone in its own temporary folder, so the parent goes too.
  std::filesystem::remove_all(log.parent_path());
}
BENCHMARK(BM_LoadReceipts)->Arg(100)->Arg(2000);

void BM_AppendKnownReceipt(benchmark::State& state) {
  // A repeated id writes nothing, so the log keeps its size and the cost is the full read.
  const auto log = make_log(static_cast<int>(state.range(0)));
  // Same id as the first line `make_log` wrote, so it is known at either size.
  const auto known = sample_receipt(0);
  for (auto _ : state) {
    auto status = tolv::append_receipt(log, known);
    benchmark::DoNotOptimize(status);
  }
  std::filesystem::remove_all(log.parent_path());
}
BENCHMARK(BM_AppendKnownReceipt)->Arg(100)->Arg(2000);

void BM_ReceiptRoundTrip(benchmark::State& state) {
  const auto receipt = sample_receipt(1);
  for (auto _ : state) {
    // Declared inside the loop so each pass starts empty, which puts the string's allocation
    // inside the time.
    std::string line;
    tolv::job_receipt_to_writer(receipt, line);
    auto read = tolv::job_receipt_from_json(line);
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_ReceiptRoundTrip);

}  // namespace

BENCHMARK_MAIN();
