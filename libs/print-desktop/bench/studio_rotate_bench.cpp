// Turning a held Dode Voruri page a quarter turn, as the rotate command does (decode, turn,
// re-encode at quality 90, new thumbnail within 360 × 360 and blank test), against
// libjpeg-turbo doing the same work in a plain program of its own, in the same run: the
// floor. Each side runs in a child process and times only the turning of pages already read.
// Counters: "ours_ms" and "libjpeg_turbo_ms" per page, "ratio_vs_libjpeg_turbo" ours divided
// by the floor (the goal is at most 1.3).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "print_desktop/studio/studio_pages.hpp"
#include "jpeg_floor.hpp"
#include "scan_bench_pages.hpp"


namespace {

using namespace scan_bench;
using namespace jpeg_floor;

constexpr int kPages = 20;
constexpr int kDistinctPages = 5;
constexpr std::uint32_t kThumbnailBox = 360;

const Corpus& corpus() {
  static const Corpus c = make_corpus("studio-rotate", kPages, kDistinctPages);
  return c;
}

std::vector<std::string> read_pages(const Corpus& c) {
  std::vector<std::string> pages;
  for (const auto& file : c.files) {
    std::ifstream in(file, std::ios::binary);
    pages.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return pages;
}

// ---- the floor: libjpeg-turbo with the least work around it ----

// Clockwise, in 64 × 64 tiles of the result.
Pixels floor_turn(const Pixels& in) {
  Pixels out;
  out.width = in.height;
  out.height = in.width;
  out.rgb.resize(in.rgb.size());
  constexpr std::uint32_t kTile = 64;
  for (std::uint32_t ty = 0; ty < out.height; ty += kTile) {
    for (std::uint32_t tx = 0; tx < out.width; tx += kTile) {
      for (std::uint32_t y = ty; y < std::min(out.height, ty + kTile); ++y) {
        for (std::uint32_t x = tx; x < std::min(out.width, tx + kTile); ++x) {
          const std::uint8_t* s = &in.rgb[(std::size_t{in.height - 1 - x} * in.width + y) * 3];
          std::uint8_t* d = &out.rgb[(std::size_t{y} * out.width + x) * 3];
          d[0] = s[0];
          d[1] = s[1];
          d[2] = s[2];
        }
      }
    }
  }
  return out;
}

Pixels floor_nearest(const Pixels& in, std::uint32_t width, std::uint32_t height) {
  Pixels out;
  out.width = width;
  out.height = height;
  out.rgb.resize(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t sy = (2 * y + 1) * in.height / (2 * height);
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t sx = (2 * x + 1) * in.width / (2 * width);
      std::copy_n(&in.rgb[(std::size_t{sy} * in.width + sx) * 3], 3, &out.rgb[(std::size_t{y} * width + x) * 3]);
    }
  }
  return out;
}

bool floor_blank(const Pixels& turned) {
  const Pixels small = floor_nearest(turned, 96, 128);
  double sum = 0, squares = 0, dark = 0, n = 0;
  for (std::uint32_t y = 10; y <= 117; ++y) {
    for (std::uint32_t x = 8; x <= 87; ++x) {
      const std::uint8_t* p = &small.rgb[(std::size_t{y} * 96 + x) * 3];
      const double v = (2126.0 * p[0] + 7152.0 * p[1] + 722.0 * p[2]) / 10000.0;
      dark += v < 210;
      sum += v;
      squares += v * v;
      ++n;
    }
  }
  const double mean = sum / n;
  return dark / n < 0.008 && std::sqrt(std::max(0.0, squares / n - mean * mean)) < 8.5 && mean > 235;
}

// The thumbnail from the codec's 1/8 (or larger) decode of the new page, then nearest pixels.
std::string floor_thumbnail(const std::string& jpeg, std::uint32_t width, std::uint32_t height) {
  const double factor =
      std::min(static_cast<double>(kThumbnailBox) / width, static_cast<double>(kThumbnailBox) / height);
  const auto w = static_cast<std::uint32_t>(std::max(1.0, std::round(width * factor)));
  const auto h = static_cast<std::uint32_t>(std::max(1.0, std::round(height * factor)));
  unsigned denominator = 8;
  while (denominator > 1 && ((width + denominator - 1) / denominator < w || (height + denominator - 1) / denominator < h)) {
    denominator /= 2;
  }
  return floor_encode(floor_nearest(floor_decode(jpeg, denominator), w, h), 78);
}

void BM_HeldPageQuarterTurn(benchmark::State& state) {
  const Corpus& c = corpus();
  double ours_total = 0, floor_total = 0;
  for (auto _ : state) {
    const ChildRun ours = in_child([&](double& seconds) {
      std::vector<std::shared_ptr<const std::string>> pages;
      for (auto& page : read_pages(c)) pages.push_back(std::make_shared<const std::string>(std::move(page)));
      const auto started = Clock::now();
      for (auto& page : pages) {
        auto turned = tolv::rotate_studio_image(page, 90);
        if (!turned || turned->thumbnail_data_url.empty() || turned->width != kHeight) return false;
        page = turned->image;  // the old page is let go, as the command replaces it
      }
      seconds = std::chrono::duration<double>(Clock::now() - started).count();
      return true;
    });
    const ChildRun floor = in_child([&](double& seconds) {
      std::vector<std::string> pages = read_pages(c);
      const auto started = Clock::now();
      for (auto& page : pages) {
        const Pixels turned = floor_turn(floor_decode(page, 1));
        std::string jpeg = floor_encode(turned, 90);
        const std::string thumbnail = floor_thumbnail(jpeg, turned.width, turned.height);
        const bool blank = floor_blank(turned);
        benchmark::DoNotOptimize(blank);
        if (thumbnail.empty()) return false;
        page = std::move(jpeg);
      }
      seconds = std::chrono::duration<double>(Clock::now() - started).count();
      return true;
    });
    if (!ours.ok || !floor.ok) {
      state.SkipWithError("a rotation failed");
      break;
    }
    state.SetIterationTime(ours.reported_seconds);
    ours_total += ours.reported_seconds;
    floor_total += floor.reported_seconds;
  }
  const double runs = static_cast<double>(state.iterations()) * kPages;
  state.counters["ours_ms"] = 1000 * ours_total / runs;
  state.counters["libjpeg_turbo_ms"] = 1000 * floor_total / runs;
  state.counters["ratio_vs_libjpeg_turbo"] = ours_total / floor_total;
}
BENCHMARK(BM_HeldPageQuarterTurn)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return scan_bench::run_benchmarks(argc, argv, "studio-rotate"); }
