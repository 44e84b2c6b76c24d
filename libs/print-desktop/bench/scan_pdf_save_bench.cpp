// Saving a 50-page scan as one optimised PDF (the scan job's saving step with compress_pdf),
// and without the optimiser, against img2pdf wrapping the same JPEG pages, in the same run. Each side runs in
// a child process so that its wall time and peak resident memory are its own. Counters: "time_vs_img2pdf" is
// img2pdf's time divided by ours (above 1: we are faster), "memory_vs_img2pdf" img2pdf's peak divided by
// ours, "size_vs_img2pdf" our file's size divided by img2pdf's. With the optimiser the floor is
// libjpeg-turbo doing the same decode, downscale and encode in a plain program (the pages
// decoded at the codec's 1/2 scale, nearest to 144 dpi, and re-encoded at quality 76, written
// one after another to a file): "ratio_vs_libjpeg_turbo" is our time divided by its time
// (the goal is at most 1.5).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jpeg_floor.hpp"
#include "print_desktop/orchestrator/scan_save.hpp"
#include "scan_bench_pages.hpp"

namespace {

using namespace scan_bench;

constexpr int kPages = 50;

const Corpus& corpus() {
  static const Corpus c = make_corpus("scan", kPages, kPages);
  return c;
}

void BM_FiftyPageScanAsOptimisedPdf(benchmark::State& state) {
  const Corpus& c = corpus();
  if (system("command -v img2pdf >/dev/null 2>&1") != 0) {
    state.SkipWithError("img2pdf is not installed");
    return;
  }
  const bool optimised = state.range(0) == 1;
  double ours_total = 0, theirs_total = 0, ours_peak = 0, theirs_peak = 0, floor_total = 0;
  std::uintmax_t ours_size = 0, theirs_size = 0;
  for (auto _ : state) {
    const fs::path out = c.dir / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    tolv::ScanTicket ticket;
    ticket.output_dir = out.string();
    ticket.file_name = "bench";
    ticket.format = "pdf";
    ticket.compress_pdf = optimised;
    const ChildRun ours = in_child([&](double&) {
      // Reading the pages is part of our side, as it is of img2pdf's.
      tolv::ScanCapture capture;
      capture.adapter = tolv::ExecutionAdapter::Escl;
      capture.requested_format = "image/jpeg";
      capture.resolution_dpi = kDpi;
      for (const auto& file : c.files) capture.pages.push_back(read_file(file));
      const tolv::AppleBridge no_helper;
      return tolv::save_scanned_pages(capture, ticket, no_helper).output_paths.size() == 1;
    });
    std::vector<std::string> argv = {"img2pdf", "--output", (out / "img2pdf.pdf").string()};
    argv.insert(argv.end(), c.files.begin(), c.files.end());
    const ChildRun theirs = program_in_child(std::move(argv));
    if (optimised) {
      const ChildRun floor = in_child([&](double&) {
        std::ofstream pdf(out / "floor.bin", std::ios::binary);
        for (const auto& file : c.files) pdf << jpeg_floor::floor_encode(jpeg_floor::floor_decode(read_file(file), 2), 76);
        return static_cast<bool>(pdf);
      });
      if (!floor.ok) {
        state.SkipWithError("the libjpeg-turbo floor failed");
        break;
      }
      floor_total += floor.seconds;
    }
    if (!ours.ok || !theirs.ok) {
      state.SkipWithError("a save failed");
      break;
    }
    state.SetIterationTime(ours.seconds);
    ours_total += ours.seconds;
    theirs_total += theirs.seconds;
    ours_peak = std::max(ours_peak, ours.peak_mib);
    theirs_peak = std::max(theirs_peak, theirs.peak_mib);
    ours_size = fs::file_size(out / "bench.pdf");
    theirs_size = fs::file_size(out / "img2pdf.pdf");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_s"] = ours_total / n;
  state.counters["img2pdf_s"] = theirs_total / n;
  state.counters["time_vs_img2pdf"] = theirs_total / ours_total;
  state.counters["ours_peak_MiB"] = ours_peak;
  state.counters["img2pdf_peak_MiB"] = theirs_peak;
  state.counters["memory_vs_img2pdf"] = theirs_peak / ours_peak;
  state.counters["ours_KiB"] = static_cast<double>(ours_size) / 1024.0;
  state.counters["img2pdf_KiB"] = static_cast<double>(theirs_size) / 1024.0;
  state.counters["size_vs_img2pdf"] = static_cast<double>(ours_size) / static_cast<double>(theirs_size);
  if (optimised) {
    state.counters["libjpeg_turbo_s"] = floor_total / n;
    state.counters["ratio_vs_libjpeg_turbo"] = ours_total / floor_total;
  }
}
// Arg 1: with the built-in optimiser (what compress_pdf asks for); arg 0: the pages carried
// unchanged, which is what img2pdf does too.
BENCHMARK(BM_FiftyPageScanAsOptimisedPdf)
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return scan_bench::run_benchmarks(argc, argv, "scan"); }
