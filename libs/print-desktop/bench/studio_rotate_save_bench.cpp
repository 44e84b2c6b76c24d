// Dode Voruri with 100 held A4 pages at 300 dpi: every page turned a quarter turn (decode, turn,
// re-encode, new preview and blank test, as the rotate command does) and the batch saved as one
// PDF, against img2pdf writing the same pages into a PDF turned by its --rotation option, in
// the same run. Each side runs in a child process so that its wall time and peak resident
// memory are its own. Counters: "rotate_s" and "read_and_save_s" split our time; "time_vs_img2pdf" is
// img2pdf's time divided by ours (above 1: we are faster), "memory_vs_img2pdf" img2pdf's peak
// divided by ours.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "print_core/document/image_encode.hpp"
#include "print_desktop/studio/studio_pages.hpp"
#include "print_desktop/studio/studio_save.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPages = 100;
constexpr int kDistinctPages = 10;  // drawing 100 different pages would take longer than the run
constexpr std::uint32_t kDpi = 300;
constexpr std::uint32_t kWidth = 2480;  // A4 at 300 dpi
constexpr std::uint32_t kHeight = 3508;

// A scanned text page: off-white paper with grain, a grey photo block and lines of dark strokes.
std::string scanned_page(int number) {
  tolv::RgbImage image;
  image.width = kWidth;
  image.height = kHeight;
  image.pixels.resize(std::size_t{kWidth} * kHeight * 3);
  std::mt19937 random(static_cast<unsigned>(number));
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      std::uint8_t v = static_cast<std::uint8_t>(236 + random() % 8);
      const bool photo = y > 300 && y < 1100 && x > 200 && x < kWidth - 200;
      const bool text =
          y > 1300 && (y / 40) % 2 == 0 && x > 200 && x < kWidth - 200 && (x / 23 + y / 40) % 5 != 0;
      if (photo) v = static_cast<std::uint8_t>((x / 9 + y / 7 + random() % 16) & 0xFF);
      if (text) v = static_cast<std::uint8_t>(30 + random() % 30);
      std::uint8_t* px = image.pixels.data() + (std::size_t{y} * kWidth + x) * 3;
      px[0] = v;
      px[1] = v;
      px[2] = static_cast<std::uint8_t>(v > 10 ? v - 6 : v);
    }
  }
  auto jpeg = tolv::encode_jpeg(image, 88);
  return std::string(jpeg->begin(), jpeg->end());
}

// The pages live only on disk, so that the parent that forks both sides stays small.
struct Corpus {
  fs::path dir;
  std::vector<std::string> files;
};

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus made;
    made.dir = fs::temp_directory_path() / ("tolv-studio-bench-" + std::to_string(getpid()));
    fs::create_directories(made.dir / "pages");
    std::vector<std::string> distinct;
    for (int i = 0; i < kDistinctPages; ++i) distinct.push_back(scanned_page(i));
    for (int i = 0; i < kPages; ++i) {
      const fs::path file = made.dir / "pages" / ("page-" + std::to_string(1000 + i) + ".jpg");
      std::ofstream(file, std::ios::binary) << distinct[static_cast<std::size_t>(i % kDistinctPages)];
      made.files.push_back(file.string());
    }
    return made;
  }();
  return c;
}

struct ChildRun {
  double seconds = 0;
  double peak_mib = 0;
  double rotate_seconds = 0;
  bool ok = false;
};

// Runs `work` in a child; its wall time, peak resident set and the split it reports through
// the pipe (seconds spent rotating).
template <class F>
ChildRun in_child(F work) {
  int split[2];
  if (pipe(split) != 0) return {};
  const auto started = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(split[0]);
    double rotate_seconds = 0;
    const bool ok = work(rotate_seconds);
    (void)!write(split[1], &rotate_seconds, sizeof rotate_seconds);
    _exit(ok ? 0 : 1);
  }
  close(split[1]);
  ChildRun run;
  if (read(split[0], &run.rotate_seconds, sizeof run.rotate_seconds) != sizeof run.rotate_seconds) {
    run.rotate_seconds = 0;
  }
  close(split[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

void BM_HundredHeldPagesRotatedAndSavedAsPdf(benchmark::State& state) {
  const Corpus& c = corpus();
  if (system("command -v img2pdf >/dev/null 2>&1") != 0) {
    state.SkipWithError("img2pdf is not installed");
    return;
  }
  double ours_total = 0, theirs_total = 0, rotate_total = 0, ours_peak = 0, theirs_peak = 0;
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
      std::vector<std::string> images;
      for (const tolv::StudioPage& page : pages) images.push_back(*page.image);
      tolv::ScanTicket ticket;
      ticket.file_name = "bench";
      ticket.format = "pdf";
      ticket.resolution = kDpi;
      auto saved = tolv::save_studio_batch(images, ticket, out, "Dode Voruri", "studio", std::nullopt,
                                           tolv::AppleBridge{});
      return saved && saved->receipt.output_paths.size() == 1;
    });
    std::vector<std::string> argv = {"img2pdf", "--rotation=90", "--output", (out / "img2pdf.pdf").string()};
    argv.insert(argv.end(), c.files.begin(), c.files.end());
    const ChildRun theirs = in_child([&](double&) {
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execvp("img2pdf", args.data());
      return false;
    });
    if (!ours.ok || !theirs.ok) {
      state.SkipWithError("a rotation or save failed");
      break;
    }
    state.SetIterationTime(ours.seconds);
    ours_total += ours.seconds;
    rotate_total += ours.rotate_seconds;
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
}
BENCHMARK(BM_HundredHeldPagesRotatedAndSavedAsPdf)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(fs::temp_directory_path() / ("tolv-studio-bench-" + std::to_string(getpid())), ignored);
  return 0;
}
