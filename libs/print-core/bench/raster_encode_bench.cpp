// Encoding throughput of PWG Raster and URF for one A4 page at 600 dpi RGB, against libcups's
// own cupsRasterWritePixels on the same page in the same run. The counter
// "speed_vs_libcups" is libcups's time for the page divided by ours: above 1 is faster.
#include <benchmark/benchmark.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include "print_core/raster/raster_stream.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kDpi = 600;
constexpr std::uint32_t kWidth = 4960;   // 210 mm
constexpr std::uint32_t kHeight = 7016;  // 297 mm

// Arg 0, a printed page: white paper, a photo across the top quarter, then lines of "text"
// (dark strokes of varied length) with margins and blank line gaps. Arg 1, a full-bleed
// photo: smooth colour with sensor noise, where runs are short and rarely repeat.
tolv::RasterPage full_photo_page() {
  tolv::RasterPage p;
  p.width = kWidth;
  p.height = kHeight;
  p.resolution_dpi = kDpi;
  p.pixels.resize(std::size_t{kWidth} * kHeight * 3);
  std::mt19937 random(9);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    std::uint8_t* row = p.pixels.data() + std::size_t{y} * kWidth * 3;
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const unsigned noise = random() % 4;
      row[x * 3] = static_cast<std::uint8_t>((x / 24 + noise) & 0xFF);
      row[x * 3 + 1] = static_cast<std::uint8_t>((y / 32 + noise) & 0xFF);
      row[x * 3 + 2] = static_cast<std::uint8_t>(((x + y) / 48) & 0xFF);
    }
  }
  return p;
}

const tolv::RasterPage& a4_page(std::int64_t kind) {
  static const tolv::RasterPage photo = full_photo_page();
  if (kind == 1) return photo;
  static const tolv::RasterPage page = [] {
    tolv::RasterPage p;
    p.width = kWidth;
    p.height = kHeight;
    p.resolution_dpi = kDpi;
    p.gray = false;
    p.pixels.assign(std::size_t{kWidth} * kHeight * 3, 255);
    std::mt19937 random(42);
    const std::uint32_t margin = kDpi / 2;
    for (std::uint32_t y = margin; y < kHeight / 4; ++y) {
      std::uint8_t* row = p.pixels.data() + std::size_t{y} * kWidth * 3;
      for (std::uint32_t x = margin; x < kWidth - margin; ++x) {
        const unsigned noise = random() % 8;
        row[x * 3] = static_cast<std::uint8_t>((x / 20 + noise) & 0xFF);
        row[x * 3 + 1] = static_cast<std::uint8_t>((y / 15 + noise) & 0xFF);
        row[x * 3 + 2] = static_cast<std::uint8_t>(((x + y) / 30) & 0xFF);
      }
    }
    constexpr std::uint32_t kLine = 100;  // 6 lines an inch
    for (std::uint32_t y = kHeight / 4 + kLine; y + kLine < kHeight - margin; y += kLine) {
      for (std::uint32_t dy = 20; dy < 70; ++dy) {
        std::uint8_t* row = p.pixels.data() + std::size_t{y + dy} * kWidth * 3;
        std::uint32_t x = margin;
        std::mt19937 glyphs(y);  // the same strokes on every row of a text line, bar a few
        while (x < kWidth - margin) {
          const std::uint32_t ink = 3 + glyphs() % 9;
          const std::uint32_t gap = 2 + glyphs() % 14;
          if ((glyphs() + dy) % 5 != 0) std::memset(row + x * 3, 20, std::min(ink, kWidth - margin - x) * 3);
          x += ink + gap;
        }
      }
    }
    return p;
  }();
  return page;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double libcups_page_seconds_once(std::int64_t kind) {
  const tolv::RasterPage& page = a4_page(kind);
  const int fd = open("/dev/null", O_WRONLY);
  cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG);
  cups_page_header2_t header;
  std::memset(&header, 0, sizeof header);
  std::strcpy(header.MediaClass, "PwgRaster");
  header.HWResolution[0] = header.HWResolution[1] = kDpi;
  header.PageSize[0] = kWidth * 72 / kDpi;
  header.PageSize[1] = kHeight * 72 / kDpi;
  header.cupsWidth = kWidth;
  header.cupsHeight = kHeight;
  header.cupsBitsPerColor = 8;
  header.cupsBitsPerPixel = 24;
  header.cupsBytesPerLine = kWidth * 3;
  header.cupsColorOrder = CUPS_ORDER_CHUNKED;
  header.cupsColorSpace = CUPS_CSPACE_SRGB;
  header.cupsNumColors = 3;
  const auto start = Clock::now();
  cupsRasterWriteHeader2(raster, &header);
  cupsRasterWritePixels(raster, const_cast<unsigned char*>(page.pixels.data()),
                        static_cast<unsigned>(page.pixels.size()));
  cupsRasterClose(raster);
  const double seconds = seconds_since(start);
  close(fd);
  return seconds;
}

// The best of a few runs, measured once per process and page kind.
double libcups_page_seconds(std::int64_t kind) {
  static double seconds[2] = {0, 0};
  if (seconds[kind] == 0) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) best = std::min(best, libcups_page_seconds_once(kind));
    seconds[kind] = best;
  }
  return seconds[kind];
}

template <class Encode>
void run_encoder(benchmark::State& state, Encode encode) {
  const std::vector<tolv::RasterPage> pages = {a4_page(state.range(0))};
  const double cups_seconds = libcups_page_seconds(state.range(0));
  double best = 1e9;
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto stream = encode(pages);
    best = std::min(best, seconds_since(start));
    out_bytes = stream.size();
    benchmark::DoNotOptimize(stream.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pages[0].pixels.size()));
  state.counters["speed_vs_libcups"] = cups_seconds / best;
  state.counters["stream_bytes"] = static_cast<double>(out_bytes);
}

void BM_PwgRasterA4Rgb600(benchmark::State& state) {
  run_encoder(state, [](const std::vector<tolv::RasterPage>& pages) {
    return tolv::encode_pwg_raster(pages, tolv::DuplexMode::OneSided);
  });
}

void BM_UrfA4Rgb600(benchmark::State& state) {
  run_encoder(state, [](const std::vector<tolv::RasterPage>& pages) {
    return tolv::encode_urf(pages, tolv::DuplexMode::OneSided);
  });
}

void BM_LibcupsWritePixelsA4Rgb600(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(libcups_page_seconds_once(state.range(0)));
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * a4_page(state.range(0)).pixels.size()));
}

BENCHMARK(BM_PwgRasterA4Rgb600)->ArgName("photo")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UrfA4Rgb600)->ArgName("photo")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibcupsWritePixelsA4Rgb600)->ArgName("photo")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
