/*
 * Tests the raster encoders from the row compressor up to whole PWG and URF streams. Small
 * hand-worked tables fix the compressed bytes and the header fields. Generated pages are then
 * encoded and compared with what libcups's own writer makes of the same pixels, and in the last
 * test libcups's reader must decode our streams to the original pixels. page_of() makes the flat
 * pages that the other generators overwrite, and random pages use fixed seeds so that a failure
 * repeats.
 */
#include "print_core/raster/raster_stream.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "print_core/raster/raster_compress.hpp"
#include "raster_cups_reader.hpp"
#include "raster_cups_writer.hpp"

namespace tolv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Starts from an empty vector because compress_raster_lines appends to what it is given.
Bytes compress(const Bytes& pixels, std::uint32_t width, std::uint32_t height, std::uint32_t bpp) {
  Bytes out;
  compress_raster_lines(out, pixels, width, height, bpp);
  return out;
}

// Each group of equal rows starts with its row count minus one. Then a byte n up to 127 means the
// next pixel repeated n + 1 times, and a byte n from 129 means 257 - n literal pixels: 0xFF
// announces two. A lone pixel is written as a run of one, since 257 - 1 does not fit in a byte.
TEST(CompressRasterLines, RunsAndLiterals) {
  struct Case {
    const char* name;
    Bytes pixels;
    std::uint32_t width, height, bpp;
    Bytes expected;
  };
  Bytes distinct(200);
  for (std::size_t i = 0; i < distinct.size(); ++i) distinct[i] = static_cast<std::uint8_t>(i);
  // A literal holds at most 128 pixels, so 200 distinct ones split into 128 and 72: the count
  // bytes are 257 - 128 = 129 and 257 - 72 = 185.
  Bytes distinct_expected = {0, 129};
  distinct_expected.insert(distinct_expected.end(), distinct.begin(), distinct.begin() + 128);
  distinct_expected.push_back(185);
  distinct_expected.insert(distinct_expected.end(), distinct.begin() + 128, distinct.end());
  // Limits show in the long cases. A run of 129 becomes 128 (0x7F) and a single pixel (0x00). 300
  // equal rows become 256 (0xFF) and 44 (43), and the row's pixels are written again after the
  // second count.
  const Case cases[] = {
      {"literal of two", {10, 20}, 2, 1, 1, {0x00, 0xFF, 0x0A, 0x14}},
      {"run then single", {5, 5, 5, 9}, 4, 1, 1, {0x00, 0x02, 0x05, 0x00, 0x09}},
      {"single then run", {1, 2, 2}, 3, 1, 1, {0x00, 0x00, 0x01, 0x01, 0x02}},
      {"one pixel", {7}, 1, 1, 1, {0x00, 0x00, 0x07}},
      {"literal stops before a run", {1, 2, 3, 3, 3}, 5, 1, 1, {0x00, 0xFF, 1, 2, 0x02, 3}},
      {"run of 130 splits at 128", Bytes(130, 4), 130, 1, 1, {0x00, 0x7F, 4, 0x01, 4}},
      {"run of 129 leaves a literal of 1", Bytes(129, 4), 129, 1, 1, {0x00, 0x7F, 4, 0x00, 4}},
      {"200 distinct pixels", distinct, 200, 1, 1, distinct_expected},
      {"rgb pixels compare whole",
       {1, 2, 3, 1, 2, 3, 1, 2, 4},
       3,
       1,
       3,
       {0x00, 0x01, 1, 2, 3, 0x00, 1, 2, 4}},
      {"rgb pixels differing in one byte", {9, 9, 9, 9, 9, 8}, 2, 1, 3, {0x00, 0xFF, 9, 9, 9, 9, 9, 8}},
      {"four bytes a pixel", {1, 2, 3, 4, 1, 2, 3, 4, 9, 9, 9, 9}, 3, 1, 4, {0x00, 0x01, 1, 2, 3, 4, 0x00, 9, 9, 9, 9}},
      {"two identical rows", {1, 2, 1, 2}, 2, 2, 1, {0x01, 0xFF, 1, 2}},
      {"two different rows", {1, 2, 2, 1}, 2, 2, 1, {0x00, 0xFF, 1, 2, 0x00, 0xFF, 2, 1}},
      {"300 white rows", Bytes(300, 255), 1, 300, 1, {0xFF, 0x00, 0xFF, 43, 0x00, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compress(c.pixels, c.width, c.height, c.bpp), c.expected);
  }
}

TEST(CompressRasterLines, AppendsAfterWhatTheVectorHolds) {
  Bytes out = {42, 43};
  compress_raster_lines(out, Bytes{5, 5, 5, 9}, 4, 1, 1);
  compress_raster_lines(out, Bytes{10, 20}, 2, 1, 1);
  // Both results follow the two old bytes in call order, with nothing overwritten.
  EXPECT_EQ(out, (Bytes{42, 43, 0x00, 0x02, 0x05, 0x00, 0x09, 0x00, 0xFF, 0x0A, 0x14}));
}

TEST(CompressRasterLines, AppendsNothingForPagesItCannotEncode) {
  // The existing byte shows that a refused page leaves the vector as it was, without even a
  // partial row.
  Bytes out = {42};
  compress_raster_lines(out, Bytes(3, 0), 2, 2, 1);  // one byte short
  compress_raster_lines(out, Bytes(4, 0), 0, 2, 1);
  compress_raster_lines(out, Bytes(4, 0), 2, 0, 1);
  // The two sizes multiplied still fit in 64 bits; the factor of 3 is what pushes the byte count
  // over.
  compress_raster_lines(out, Bytes(4, 0), 0xFFFFFFFF, 0xFFFFFFFF, 3);  // overflows 64 bits
  EXPECT_EQ(out, Bytes{42});
}

// Makes a page of one flat value, white by default. The width is widened to size_t before
// multiplying so that large pages do not wrap in 32 bits.
RasterPage page_of(std::uint32_t w, std::uint32_t h, std::uint32_t dpi, bool gray, std::uint8_t fill = 255) {
  RasterPage page;
  page.width = w;
  page.height = h;
  page.resolution_dpi = dpi;
  page.gray = gray;
  page.pixels.assign(std::size_t{w} * h * (gray ? 1 : 3), fill);
  return page;
}

// Reads a big-endian number. There is no bounds check, so at + 3 must lie inside b.
std::uint32_t be32_at(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}

TEST(RasterStreams, EmptyAndInvalidPagesGiveJustTheStreamHeader) {
  EXPECT_EQ(encode_pwg_raster({}, DuplexMode::OneSided), (Bytes{'R', 'a', 'S', '2'}));
  // The URF header is 12 bytes: the name with its closing zero, then the page count in four bytes.
  EXPECT_EQ(encode_urf({}, DuplexMode::OneSided), (Bytes{'U', 'N', 'I', 'R', 'A', 'S', 'T', 0, 0, 0, 0, 0}));

  RasterPage short_page = page_of(4, 4, 300, true);
  short_page.pixels.pop_back();
  // The first four pages are each invalid in one way: no resolution, no width, no height, one
  // pixel byte missing. The last two are valid.
  const std::vector<RasterPage> pages = {page_of(4, 4, 0, true),    page_of(0, 4, 300, true),
                                         page_of(4, 0, 300, false), short_page,
                                         page_of(4, 4, 300, true),  page_of(2, 2, 300, false)};
  const Bytes urf = encode_urf(pages, DuplexMode::OneSided);
  EXPECT_EQ(be32_at(urf, 8), 2U);  // only the valid pages count
  bool ok = false;
  const auto read_urf = raster_test::read_with_cups(urf, ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(read_urf.size(), 2U);
  // Widths 4 and 2 show that the two valid pages survived, in their original order.
  EXPECT_EQ(read_urf[0].header.cupsWidth, 4U);
  EXPECT_EQ(read_urf[1].header.cupsWidth, 2U);
  const auto read_pwg = raster_test::read_with_cups(encode_pwg_raster(pages, DuplexMode::OneSided), ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(read_pwg.size(), 2U);
}

TEST(RasterStreams, PageHeadersCarrySizeResolutionAndDuplex) {
  // At 300 dpi this page measures 2480 * 72 / 300 = 595.2 by 841.92 points. The header stores
  // whole points rounded down, hence 595 and 841 below.
  const std::vector<RasterPage> pages = {page_of(2480, 3508, 300, false)};
  struct Case {
    DuplexMode duplex;
    std::uint32_t pwg_duplex, pwg_tumble;
    // URF packs both duplex settings into one byte: 1 for one-sided, 3 for the long edge, 2 for
    // the short edge. PWG uses two separate fields.
    std::uint8_t urf_duplex;
  };
  for (const Case c : {Case{DuplexMode::OneSided, 0, 0, 1}, Case{DuplexMode::TwoSidedLongEdge, 1, 0, 3},
                       Case{DuplexMode::TwoSidedShortEdge, 1, 1, 2}}) {
    SCOPED_TRACE(static_cast<int>(c.duplex));
    const Bytes pwg = encode_pwg_raster(pages, c.duplex);
    // Skips the four-byte "RaS2" so that the offsets below count from the start of the page
    // header.
    const std::size_t h = 4;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&pwg[h]), 9), "PwgRaster");
    EXPECT_EQ(pwg[h + 9], 0);
    EXPECT_EQ(be32_at(pwg, h + 272), c.pwg_duplex);
    EXPECT_EQ(be32_at(pwg, h + 368), c.pwg_tumble);
    EXPECT_EQ(be32_at(pwg, h + 352), 595U);
    EXPECT_EQ(be32_at(pwg, h + 356), 841U);
    EXPECT_EQ(be32_at(pwg, h + 392), 2480U * 3);
    // Offset 400 holds the colour space: 19 for sRGB here, 18 for the grey page in the next test.
    EXPECT_EQ(be32_at(pwg, h + 400), 19U);
    EXPECT_EQ(be32_at(pwg, h + 456), 1U);
    EXPECT_EQ(be32_at(pwg, h + 460), 1U);

    const Bytes urf = encode_urf(pages, c.duplex);
    // The page header follows the 12-byte stream header, so the offsets below are written as 12
    // plus the place within it. The first byte is the bits per pixel.
    EXPECT_EQ(Bytes(urf.begin() + 12, urf.begin() + 16), (Bytes{24, 1, c.urf_duplex, 4}));
    EXPECT_EQ(be32_at(urf, 12 + 12), 2480U);
    EXPECT_EQ(be32_at(urf, 12 + 16), 3508U);
    EXPECT_EQ(be32_at(urf, 12 + 20), 300U);

    // libcups reads both the same way.
    for (const Bytes* stream : {&pwg, &urf}) {
      bool ok = false;
      const auto read = raster_test::read_with_cups(*stream, ok);
      ASSERT_TRUE(ok);
      ASSERT_EQ(read.size(), 1U);
      // The reader must turn the single URF duplex byte back into the same two flags that PWG
      // stores, so one expectation serves both streams.
      EXPECT_EQ(read[0].header.Duplex, c.pwg_duplex);
      EXPECT_EQ(read[0].header.Tumble, c.pwg_tumble);
      EXPECT_EQ(read[0].header.HWResolution[0], 300U);
    }
  }
}

// Every byte of both page headers, for a grey page: the listed fields and zero elsewhere.
TEST(RasterStreams, GreyPageHeadersByteForByte) {
  const std::vector<RasterPage> pages = {page_of(100, 50, 150, true)};
  // Stores v big-endian, highest byte first, as both formats keep their numbers.
  auto put = [](Bytes& b, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k)
      b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
  };
  Bytes pwg_header(1796, 0);
  const std::string media_class = "PwgRaster";
  std::copy(media_class.begin(), media_class.end(), pwg_header.begin());
  // Pairs of offset and value. The page size in points comes from 100 * 72 / 150 = 48 and 50 * 72
  // / 150 = 24; a grey row of 100 pixels takes 100 bytes.
  const std::pair<std::size_t, std::uint32_t> fields[] = {
      {272, 1}, {276, 150}, {280, 150}, {352, 48}, {356, 24}, {372, 100}, {376, 50},
      {384, 8}, {388, 8},   {392, 100}, {400, 18}, {420, 1},  {456, 1},   {460, 1}};
  for (const auto& [at, v] : fields) put(pwg_header, at, v);
  const Bytes pwg = encode_pwg_raster(pages, DuplexMode::TwoSidedLongEdge);
  // Stops here if the stream is too short, because the iterator ranges below would run past its
  // end.
  ASSERT_GT(pwg.size(), 4U + 1796U);
  EXPECT_EQ(Bytes(pwg.begin(), pwg.begin() + 4), (Bytes{'R', 'a', 'S', '2'}));
  EXPECT_EQ(Bytes(pwg.begin() + 4, pwg.begin() + 4 + 1796), pwg_header);
  // 50 identical white rows: one repeat count, then a run of 100 white pixels.
  EXPECT_EQ(Bytes(pwg.begin() + 4 + 1796, pwg.end()), (Bytes{49, 99, 255}));

  Bytes urf_header = {8, 0, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0};
  urf_header.resize(32, 0);
  put(urf_header, 12, 100);
  put(urf_header, 16, 50);
  put(urf_header, 20, 150);
  const Bytes urf = encode_urf(pages, DuplexMode::TwoSidedLongEdge);
  ASSERT_GT(urf.size(), 12U + 32U);
  EXPECT_EQ(Bytes(urf.begin(), urf.begin() + 12), (Bytes{'U', 'N', 'I', 'R', 'A', 'S', 'T', 0, 0, 0, 0, 1}));
  EXPECT_EQ(Bytes(urf.begin() + 12, urf.begin() + 44), urf_header);
  // Both formats share the row coding, so the pixel data equals that of the PWG stream.
  EXPECT_EQ(Bytes(urf.begin() + 44, urf.end()), (Bytes{49, 99, 255}));
}

// The streams match libcups's writer byte for byte on pages built to reach every branch of
// the row encoder: runs and literals that start, end or are cut at 128 on either side of a
// 64-pixel boundary, runs on either side of the lengths the fast path and the mask window
// take, widths around those boundaries, RGB pixels that differ in one byte only,
// noise of a few levels (many short runs), and bands of identical rows.
TEST(RasterStreams, MatchLibcupsWriterByteForByte) {
  // Row y of a "runs" page: distinct pixels, bar one run of `length` pixels from `start`.
  constexpr std::uint32_t kRunStarts = 72,
                          kRunLengths[] = {2, 3, 16, 17, 32, 33, 56, 57, 58, 63, 64, 65, 127, 128, 129, 130, 255, 257};
  // Builds a page by asking sample for each byte. The cast keeps the low eight bits, so a sample
  // may return values above 255.
  auto fill = [](std::uint32_t w, std::uint32_t h, bool gray, auto sample) {
    RasterPage page = page_of(w, h, 300, gray);
    const std::uint32_t bpp = gray ? 1 : 3;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        for (std::uint32_t c = 0; c < bpp; ++c)
          page.pixels[(std::size_t{y} * w + x) * bpp + c] = static_cast<std::uint8_t>(sample(x, y, c));
    return page;
  };
  // One generator serves all the noise samples, so the pixels depend on the order in which pages
  // are filled; adding or moving a case changes the later noise.
  std::mt19937 random(11);
  auto noise = [&](unsigned levels) { return [&random, levels](auto...) { return random() % levels * 80; }; };
  auto runs = [&](std::uint32_t x, std::uint32_t y, std::uint32_t c) -> unsigned {
    // The start moves one pixel per row, and the length changes every 72 rows. Row 514 is 7 * 72 +
    // 10, so it has a run of 57 pixels from x = 10 to 66. A run that reaches past the page width
    // is cut there.
    const std::uint32_t start = y % kRunStarts, length = kRunLengths[y / kRunStarts % std::size(kRunLengths)];
    // Values from 200 up do not occur outside the run in a grey row, where x % 199 is at most 198,
    // so the run's ends stay sharp.
    if (x >= start && x < start + length) return 200 + c;
    return (x + c * 7 + y) % 2 == 0 ? x % 199 : 0;  // neighbours always differ, in grey and RGB
  };
  // RGB neighbours that differ in one byte only, the byte moving along the row.
  auto one_byte_apart = [](std::uint32_t x, std::uint32_t y, std::uint32_t c) -> unsigned {
    return (x / 3) % 2 == 1 && c == (x + y) % 3 ? 1 : 0;
  };
  // Short runs and literals: 1 to 5 pixels of a value, then the next value.
  auto short_runs = [](std::uint32_t x, std::uint32_t y, std::uint32_t) -> unsigned {
    return (x * 7 / (1 + (x + y) % 5)) % 256;
  };
  // Just enough rows to pair each start with each length once.
  const std::uint32_t runs_height = kRunStarts * std::size(kRunLengths);
  struct Case {
    const char* name;
    std::uint32_t width, height;
    // std::function lets lambdas of different types share one list.
    std::function<unsigned(std::uint32_t, std::uint32_t, std::uint32_t)> sample;
  };
  std::vector<Case> cases = {
      {"runs across word boundaries", 400, runs_height, runs},
      {"runs ending at the row's end", 130, runs_height, runs},
      {"one byte apart", 203, 12, one_byte_apart},
      {"short runs", 1001, 9, short_runs},
      {"noise of two levels", 777, 20, noise(2)},
      {"noise of four levels", 640, 20, noise(4)},
      {"full noise", 333, 8, noise(256)},
      {"white with repeated rows", 150, 600, [](auto...) { return 255U; }},
  };
  for (std::uint32_t width : {1U, 2U, 3U, 7U, 8U, 9U, 16U, 17U, 63U, 64U, 65U, 66U, 127U, 128U, 129U, 191U, 192U, 193U}) {
    cases.push_back({"odd width, noise", width, 6, noise(3)});
    cases.push_back({"odd width, short runs", width, 3, short_runs});
  }
  // On a processor with the wide build the default pass runs it, so that both builds are
  // compared; elsewhere both passes run the baseline one.
  const RasterBuild own_build = raster_build_in_use();
  std::vector<RasterPage> all;
  for (const Case& c : cases) {
    for (bool gray : {true, false}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", width " << c.width << (gray ? ", grey" : ", rgb"));
      // Filled once and then given to both libcups and our encoder; a second call would draw other
      // noise and the streams could not match.
      const std::vector<RasterPage> one = {fill(c.width, c.height, gray, c.sample)};
      for (bool urf : {false, true}) {
        const Bytes theirs = raster_test::write_with_cups(one, DuplexMode::OneSided, urf);
        // The reference writer returns an empty vector when libcups fails, which must not pass for
        // a difference in our encoder.
        ASSERT_FALSE(theirs.empty());
        for (bool baseline : {false, true}) {  // the build for this processor, and the one for any
          use_baseline_raster_build(baseline);
          if (baseline) {
            ASSERT_EQ(raster_build_in_use(), RasterBuild::Baseline);
          }
          const Bytes ours = urf ? encode_urf(one, DuplexMode::OneSided) : encode_pwg_raster(one, DuplexMode::OneSided);
          // Compares with == inside EXPECT_TRUE so that a mismatch prints the sizes and the first
          // differing byte, not two whole streams.
          EXPECT_TRUE(ours == theirs) << (urf ? "urf" : "pwg") << (baseline ? ", baseline build" : "") << ": sizes "
                                      << ours.size() << " and " << theirs.size() << ", first difference at byte "
                                      << std::mismatch(ours.begin(), ours.end(), theirs.begin(), theirs.end()).first -
                                             ours.begin();
        }
        // The build choice outlasts the calls above, so it is put back before the next stream, and
        // the check confirms that the default is in use again.
        use_baseline_raster_build(false);
        ASSERT_EQ(raster_build_in_use(), own_build);
      }
      all.push_back(one[0]);
    }
  }
  // All pages in one stream, with duplex; and again into a vector that held a longer stream
  // of other pages, whose memory is reused.
  const std::vector<RasterPage> others = {fill(3000, 300, false, noise(256))};
  for (bool urf : {false, true}) {
    SCOPED_TRACE(urf ? "urf" : "pwg");
    const Bytes theirs = raster_test::write_with_cups(all, DuplexMode::TwoSidedShortEdge, urf);
    ASSERT_FALSE(theirs.empty());
    EXPECT_TRUE((urf ? encode_urf(all, DuplexMode::TwoSidedShortEdge)
                     : encode_pwg_raster(all, DuplexMode::TwoSidedShortEdge)) == theirs);
    Bytes reused = urf ? encode_urf(others, DuplexMode::OneSided) : encode_pwg_raster(others, DuplexMode::OneSided);
    ASSERT_GT(reused.size(), theirs.size());
    // This overload replaces the vector's contents instead of appending. Equality over the whole
    // vector also catches a stale tail or a byte left over from the longer stream.
    urf ? encode_urf(all, DuplexMode::TwoSidedShortEdge, reused)
        : encode_pwg_raster(all, DuplexMode::TwoSidedShortEdge, reused);
    EXPECT_TRUE(reused == theirs);
  }
}

// Pages mixing noise, runs, repeated rows and odd widths decode back to the same pixels.
TEST(RasterStreams, LibcupsReadsBackTheSamePixels) {
  std::mt19937 random(7);
  auto mixed_page = [&](std::uint32_t w, std::uint32_t h, bool gray) {
    RasterPage page = page_of(w, h, 600, gray);
    const std::size_t bpp = gray ? 1 : 3;
    for (std::uint32_t y = 0; y < h; ++y) {
      std::uint8_t* row = page.pixels.data() + std::size_t{y} * w * bpp;
      // Bands of 37 rows cycle through four patterns, so a page of 148 rows or more has them all.
      switch ((y / 37) % 4) {
        case 0:  // white band of identical rows, longer than one repeat count
          // Leaves the rows at the 255 that page_of filled in.
          break;
        case 1:  // noise with short runs
          for (std::size_t i = 0; i < w * bpp; ++i) row[i] = static_cast<std::uint8_t>(random() % 3 * 100);
          break;
        case 2:  // runs of varied length
          // The run length is 1 + y % 200, so row 80 has runs of 81 pixels. Adding c keeps the
          // three bytes of an RGB pixel different from each other.
          for (std::uint32_t x = 0; x < w; ++x) {
            for (std::size_t c = 0; c < bpp; ++c)
              row[x * bpp + c] = static_cast<std::uint8_t>((x / (1 + y % 200)) * 31 + c);
          }
          break;
        default:  // full noise
          for (std::size_t i = 0; i < w * bpp; ++i) row[i] = static_cast<std::uint8_t>(random());
          break;
      }
    }
    return page;
  };
  // The last page ends on a noise row, where the row encoder reads ahead closest to the end.
  const std::vector<RasterPage> pages = {mixed_page(517, 700, false), mixed_page(300, 600, true),
                                         page_of(1, 1, 72, true, 0),  page_of(129, 257, 300, false, 9),
                                         mixed_page(1, 400, false),   mixed_page(257, 140, false)};
  for (DuplexMode duplex : {DuplexMode::OneSided, DuplexMode::TwoSidedShortEdge}) {
    for (bool urf : {false, true}) {
      SCOPED_TRACE(urf ? "urf" : "pwg");
      const Bytes stream = urf ? encode_urf(pages, duplex) : encode_pwg_raster(pages, duplex);
      bool ok = false;
      const auto read = raster_test::read_with_cups(stream, ok);
      ASSERT_TRUE(ok);
      // Must hold before the loop, which indexes read by the positions in pages.
      ASSERT_EQ(read.size(), pages.size());
      for (std::size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& h = read[i].header;
        EXPECT_EQ(h.cupsWidth, pages[i].width);
        EXPECT_EQ(h.cupsHeight, pages[i].height);
        EXPECT_EQ(h.cupsBitsPerPixel, pages[i].gray ? 8U : 24U);
        EXPECT_EQ(h.cupsColorSpace, pages[i].gray ? CUPS_CSPACE_SW : CUPS_CSPACE_SRGB);
        EXPECT_EQ(h.HWResolution[1], pages[i].resolution_dpi);
        // The reader sizes its pixels from the decoded header, so equality covers the length as
        // well as each byte.
        EXPECT_TRUE(read[i].pixels == pages[i].pixels);
      }
    }
  }
}

}  // namespace
}  // namespace tolv
