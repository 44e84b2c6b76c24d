// Encoding throughput of PWG Raster and URF for one A4 page, per page kind (300 and 600 dpi,
// grey and RGB, a printed text page and a full-bleed photo), against two references measured
// on the same page in the same run, between the encoder's own runs: libcups's own
// cupsRasterWritePixels (the peer) and a `memcpy` of the page's pixels into a buffer already
// in memory (the floor). The counters "vs_libcups" (libcups's time divided by ours: above 1
// is faster) and "vs_memcpy" (memcpy's time divided by ours: 1 would be memory speed) are
// the ratios. Each encoder runs twice: into a new vector every page, as a print job calls
// it (the kernel maps and zeroes the new stream's memory inside the time), and into one
// vector reused from page to page ("ReusedBuffer").
#include <benchmark/benchmark.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <tuple>

#include "print_core/raster/raster_stream.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kA4WidthInches = 210.0 / 25.4;
constexpr double kA4HeightInches = 297.0 / 25.4;
constexpr int kPairedRuns = 12;  // encoder runs each followed by one run of each reference

struct PageKind {
  std::uint32_t dpi;
  bool gray;
  bool photo;
  auto key() const { return std::tuple(dpi, gray, photo); }
  bool operator<(const PageKind& o) const { return key() < o.key(); }
};

PageKind kind_of(const benchmark::State& state) {
  return {static_cast<std::uint32_t>(state.range(0)), state.range(1) != 0, state.range(2) != 0};
}

tolv::RasterPage blank_a4(const PageKind& kind) {
  tolv::RasterPage p;
  p.width = static_cast<std::uint32_t>(kA4WidthInches * kind.dpi);   // 2480 at 300 dpi
  p.height = static_cast<std::uint32_t>(kA4HeightInches * kind.dpi);  // 3507 at 300 dpi
  p.resolution_dpi = kind.dpi;
  p.gray = kind.gray;
  p.pixels.assign(std::size_t{p.width} * p.height * tolv::raster_bytes_per_pixel(p), 255);
  return p;
}

// Smooth colour with sensor noise over [y0, y1) × [x0, x1): runs are short and rarely repeat.
void paint_photo(tolv::RasterPage& p, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1,
                 std::uint32_t seed, unsigned noise_levels) {
  const std::uint32_t bpp = tolv::raster_bytes_per_pixel(p);
  const std::uint32_t scale = p.resolution_dpi / 300;  // the gradients are as wide in inches
  std::mt19937 random(seed);
  for (std::uint32_t y = y0; y < y1; ++y) {
    std::uint8_t* row = p.pixels.data() + std::size_t{y} * p.width * bpp;
    for (std::uint32_t x = x0; x < x1; ++x) {
      const unsigned noise = random() % noise_levels;
      if (bpp == 1) {
        row[x] = static_cast<std::uint8_t>((x / (12 * scale) + y / (16 * scale) + noise) & 0xFF);
      } else {
        row[x * 3] = static_cast<std::uint8_t>((x / (12 * scale) + noise) & 0xFF);
        row[x * 3 + 1] = static_cast<std::uint8_t>((y / (16 * scale) + noise) & 0xFF);
        row[x * 3 + 2] = static_cast<std::uint8_t>(((x + y) / (24 * scale)) & 0xFF);
      }
    }
  }
}

// A printed page: white paper, a photo across the top quarter, then lines of "text" (dark
// strokes of varied length, the same on every row of a line bar a few) with margins and
// blank gaps between lines. Or a full-bleed photo.
tolv::RasterPage make_page(const PageKind& kind) {
  tolv::RasterPage p = blank_a4(kind);
  if (kind.photo) {
    paint_photo(p, 0, p.width, 0, p.height, 9, 4);
    return p;
  }
  const std::uint32_t bpp = tolv::raster_bytes_per_pixel(p);
  const std::uint32_t margin = kind.dpi / 2;
  paint_photo(p, margin, p.width - margin, margin, p.height / 4, 42, 8);
  const std::uint32_t line = kind.dpi / 6;  // 6 lines an inch
  const std::uint32_t scale = kind.dpi / 300;
  for (std::uint32_t y = p.height / 4 + line; y + line < p.height - margin; y += line) {
    for (std::uint32_t dy = line / 5; dy < line * 7 / 10; ++dy) {
      std::uint8_t* row = p.pixels.data() + std::size_t{y + dy} * p.width * bpp;
      std::uint32_t x = margin;
      std::mt19937 glyphs(y);
      while (x < p.width - margin) {
        const std::uint32_t ink = (2 + glyphs() % 5) * scale;
        const std::uint32_t gap = (1 + glyphs() % 7) * scale;
        if ((glyphs() + dy) % 5 != 0) std::memset(row + x * bpp, 20, std::min(ink, p.width - margin - x) * bpp);
        x += ink + gap;
      }
    }
  }
  return p;
}

const tolv::RasterPage& page_for(const PageKind& kind) {
  static std::map<PageKind, tolv::RasterPage> pages;
  auto it = pages.find(kind);
  if (it == pages.end()) it = pages.emplace(kind, make_page(kind)).first;
  return it->second;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double libcups_page_seconds_once(const tolv::RasterPage& page) {
  const int fd = open("/dev/null", O_WRONLY);
  cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG);
  cups_page_header2_t header;
  std::memset(&header, 0, sizeof header);
  std::strcpy(header.MediaClass, "PwgRaster");
  header.HWResolution[0] = header.HWResolution[1] = page.resolution_dpi;
  header.PageSize[0] = page.width * 72 / page.resolution_dpi;
  header.PageSize[1] = page.height * 72 / page.resolution_dpi;
  header.cupsWidth = page.width;
  header.cupsHeight = page.height;
  header.cupsBitsPerColor = 8;
  header.cupsBitsPerPixel = page.gray ? 8 : 24;
  header.cupsBytesPerLine = page.width * tolv::raster_bytes_per_pixel(page);
  header.cupsColorOrder = CUPS_ORDER_CHUNKED;
  header.cupsColorSpace = page.gray ? CUPS_CSPACE_SW : CUPS_CSPACE_SRGB;
  header.cupsNumColors = page.gray ? 1 : 3;
  const auto start = Clock::now();
  cupsRasterWriteHeader2(raster, &header);
  cupsRasterWritePixels(raster, const_cast<unsigned char*>(page.pixels.data()),
                        static_cast<unsigned>(page.pixels.size()));
  cupsRasterClose(raster);
  const double seconds = seconds_since(start);
  close(fd);
  return seconds;
}

double memcpy_page_seconds_once(const tolv::RasterPage& page) {
  static std::vector<std::uint8_t> target;
  target.resize(std::max(target.size(), page.pixels.size()), 1);  // in memory before the clock starts
  const auto start = Clock::now();
  std::memcpy(target.data(), page.pixels.data(), page.pixels.size());
  benchmark::ClobberMemory();
  return seconds_since(start);
}

// The best of the reference runs, each taken right after one of the encoder's own runs so
// that both see the same load on the machine, and the best of those encoder runs: the
// ratios compare as many runs of each, taken side by side.
struct References {
  double encoder_seconds = 1e9;
  double libcups_seconds = 1e9;
  double memcpy_seconds = 1e9;
  int runs = 0;
  void measure(const tolv::RasterPage& page, double encoder) {
    encoder_seconds = std::min(encoder_seconds, encoder);
    libcups_seconds = std::min(libcups_seconds, libcups_page_seconds_once(page));
    // Twice, so that the copy also runs as the encoder does, right after itself with the
    // page (and at 300 dpi its copy) still in the cache.
    for (int i = 0; i < 2; ++i) memcpy_seconds = std::min(memcpy_seconds, memcpy_page_seconds_once(page));
    ++runs;
  }
};

// `encode` writes the stream of `pages` into the vector it is given: a new one every page
// (as the print job calls the encoder) or, with `reuse`, one kept from page to page.
template <class Encode>
void run_encoder(benchmark::State& state, bool reuse, Encode encode) {
  const PageKind kind = kind_of(state);
  const std::vector<tolv::RasterPage> pages = {page_for(kind)};
  References refs;
  std::size_t out_bytes = 0;
  std::vector<std::uint8_t> kept;
  auto encode_once = [&] {
    const auto start = Clock::now();
    std::vector<std::uint8_t> fresh;
    std::vector<std::uint8_t>& stream = reuse ? kept : fresh;
    encode(pages, stream);
    benchmark::DoNotOptimize(stream.data());
    out_bytes = stream.size();
    fresh = {};  // a new stream is freed with the page, inside the time
    return seconds_since(start);
  };
  for (auto _ : state) {
    const double seconds = encode_once();
    if (refs.runs < kPairedRuns) {
      state.PauseTiming();
      refs.measure(pages[0], seconds);
      state.ResumeTiming();
    }
  }
  while (refs.runs < kPairedRuns) refs.measure(pages[0], encode_once());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pages[0].pixels.size()));
  state.counters["vs_libcups"] = refs.libcups_seconds / refs.encoder_seconds;
  state.counters["vs_memcpy"] = refs.memcpy_seconds / refs.encoder_seconds;
  state.counters["stream_bytes"] = static_cast<double>(out_bytes);
}

void encode_pwg(const std::vector<tolv::RasterPage>& pages, std::vector<std::uint8_t>& out) {
  tolv::encode_pwg_raster(pages, tolv::DuplexMode::OneSided, out);
}

void encode_urf(const std::vector<tolv::RasterPage>& pages, std::vector<std::uint8_t>& out) {
  tolv::encode_urf(pages, tolv::DuplexMode::OneSided, out);
}

void BM_PwgRasterA4(benchmark::State& state) { run_encoder(state, false, encode_pwg); }
void BM_PwgRasterA4ReusedBuffer(benchmark::State& state) { run_encoder(state, true, encode_pwg); }
void BM_UrfA4(benchmark::State& state) { run_encoder(state, false, encode_urf); }
void BM_UrfA4ReusedBuffer(benchmark::State& state) { run_encoder(state, true, encode_urf); }

void BM_LibcupsWritePixelsA4(benchmark::State& state) {
  const tolv::RasterPage& page = page_for(kind_of(state));
  for (auto _ : state) benchmark::DoNotOptimize(libcups_page_seconds_once(page));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.pixels.size()));
}

void BM_MemcpyA4(benchmark::State& state) {
  const tolv::RasterPage& page = page_for(kind_of(state));
  for (auto _ : state) benchmark::DoNotOptimize(memcpy_page_seconds_once(page));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.pixels.size()));
}

void page_kinds(benchmark::internal::Benchmark* b) {
  b->ArgNames({"dpi", "grey", "photo"})->ArgsProduct({{300, 600}, {0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PwgRasterA4)->Apply(page_kinds);
BENCHMARK(BM_PwgRasterA4ReusedBuffer)->Apply(page_kinds);
BENCHMARK(BM_UrfA4)->Apply(page_kinds);
BENCHMARK(BM_UrfA4ReusedBuffer)->Apply(page_kinds);
BENCHMARK(BM_LibcupsWritePixelsA4)->Apply(page_kinds);
BENCHMARK(BM_MemcpyA4)->Apply(page_kinds);

}  // namespace

BENCHMARK_MAIN();
