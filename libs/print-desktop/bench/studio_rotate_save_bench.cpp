// Dode Voruri with 100 held A4 pages at 300 dpi: every page turned a quarter turn (decode, turn,
// re-encode, new preview and blank test, as the rotate command does) and the batch saved as one
// PDF, against img2pdf writing the same pages into a PDF turned by its --rotation option, in
// the same run. Each side runs in a child process so that its wall time and peak resident
// memory are its own. Counters: "rotate_s" and "read_and_save_s" split our time; "time_vs_img2pdf" is
// img2pdf's time divided by ours (above 1: we are faster), "memory_vs_img2pdf" img2pdf's peak
// divided by ours. The save's own memory: "pages_MiB" the held pages, "largest_page_MiB",
// "before_save_MiB" the resident set when the save starts, "save_peak_MiB" its peak during the
// save, "save_growth_MiB" the difference (goal: at most one page and a few MiB).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "print_desktop/studio/studio_pages.hpp"
#include "print_desktop/studio/studio_save.hpp"
#include "scan_bench_pages.hpp"

namespace {

using namespace scan_bench;

constexpr int kPages = 100;
constexpr int kDistinctPages = 10;  // drawing 100 different pages would take longer than the run

// The resident set and its peak of this process, in MiB, from /proc/self/status.
double status_mib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return 0;
}

// Starts a new peak from the present resident set (freed heap handed back first).
void reset_peak() {
  malloc_trim(0);
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    (void)!::write(fd, "5", 1);
    ::close(fd);
  }
}

struct SaveMemory {
  double pages_mib = 0, largest_page_mib = 0, before_mib = 0, peak_mib = 0;
};

const Corpus& corpus() {
  static const Corpus c = make_corpus("studio", kPages, kDistinctPages);
  return c;
}

void BM_HundredHeldPagesRotatedAndSavedAsPdf(benchmark::State& state) {
  const Corpus& c = corpus();
  if (system("command -v img2pdf >/dev/null 2>&1") != 0) {
    state.SkipWithError("img2pdf is not installed");
    return;
  }
  double ours_total = 0, theirs_total = 0, rotate_total = 0, ours_peak = 0, theirs_peak = 0;
  SaveMemory save;
  for (auto _ : state) {
    const fs::path out = c.dir / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    const ChildRun ours = in_child([&](double& rotate_seconds) {
      // The pages are held as a capture leaves them: read and built before the clock that
      // matters, which the split reports.
      std::vector<tolv::StudioPage> pages;
      for (const auto& file : c.files) {
        std::ifstream in(file, std::ios::binary);
        tolv::StudioPage page;
        page.id = file;
        page.image = std::make_shared<const std::string>(std::istreambuf_iterator<char>(in),
                                                         std::istreambuf_iterator<char>());
        pages.push_back(std::move(page));
      }
      const auto rotating = Clock::now();
      for (tolv::StudioPage& page : pages) {
        auto turned = tolv::rotate_studio_image(page.image, 90);
        if (!turned) return false;
        if (tolv::apply_studio_rotation(pages, page.id, std::move(turned).value()) !=
            tolv::StudioRotationApplied::Replaced) {
          return false;
        }
      }
      rotate_seconds = std::chrono::duration<double>(Clock::now() - rotating).count();
      // As the command hands them over: shared with the page list.
      std::vector<tolv::SharedBytes> images;
      SaveMemory memory;
      for (const tolv::StudioPage& page : pages) {
        images.push_back(tolv::SharedBytes(page.image));
        const double mib = static_cast<double>(page.image->size()) / (1024.0 * 1024.0);
        memory.pages_mib += mib;
        memory.largest_page_mib = std::max(memory.largest_page_mib, mib);
      }
      tolv::ScanTicket ticket;
      ticket.file_name = "bench";
      ticket.format = "pdf";
      ticket.resolution = kDpi;
      reset_peak();
      memory.before_mib = status_mib("VmRSS");
      auto saved = tolv::save_studio_batch(images, ticket, out, "Dode Voruri", "studio", std::nullopt,
                                           tolv::AppleBridge{});
      memory.peak_mib = status_mib("VmHWM");
      std::ofstream(out / "save_memory", std::ios::binary)
          .write(reinterpret_cast<const char*>(&memory), sizeof memory);
      return saved && saved->receipt.output_paths.size() == 1;
    });
    std::vector<std::string> argv = {"img2pdf", "--rotation=90", "--output", (out / "img2pdf.pdf").string()};
    argv.insert(argv.end(), c.files.begin(), c.files.end());
    const ChildRun theirs = program_in_child(std::move(argv));
    if (!ours.ok || !theirs.ok) {
      state.SkipWithError("a rotation or save failed");
      break;
    }
    std::ifstream(out / "save_memory", std::ios::binary).read(reinterpret_cast<char*>(&save), sizeof save);
    state.SetIterationTime(ours.seconds);
    ours_total += ours.seconds;
    rotate_total += ours.reported_seconds;
    theirs_total += theirs.seconds;
    ours_peak = std::max(ours_peak, ours.peak_mib);
    theirs_peak = std::max(theirs_peak, theirs.peak_mib);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_s"] = ours_total / n;
  state.counters["rotate_s"] = rotate_total / n;
  state.counters["read_and_save_s"] = (ours_total - rotate_total) / n;
  state.counters["img2pdf_s"] = theirs_total / n;
  state.counters["time_vs_img2pdf"] = theirs_total / ours_total;
  state.counters["ours_peak_MiB"] = ours_peak;
  state.counters["img2pdf_peak_MiB"] = theirs_peak;
  state.counters["memory_vs_img2pdf"] = theirs_peak / ours_peak;
  state.counters["pages_MiB"] = save.pages_mib;
  state.counters["largest_page_MiB"] = save.largest_page_mib;
  state.counters["before_save_MiB"] = save.before_mib;
  state.counters["save_peak_MiB"] = save.peak_mib;
  state.counters["save_growth_MiB"] = save.peak_mib - save.before_mib;
}
BENCHMARK(BM_HundredHeldPagesRotatedAndSavedAsPdf)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return scan_bench::run_benchmarks(argc, argv, "studio"); }
