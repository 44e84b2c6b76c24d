// Cost of the PDFs the document layer writes: scan assembly copies each JPEG once, the
// searchable layer adds text per OCR line, and plain text is typeset line by line.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "print_core/document/image_encode.hpp"
#include "print_core/document/scan_pdf.hpp"
#include "print_core/document/searchable_pdf.hpp"
#include "print_core/document/text_pdf.hpp"

namespace {

std::string scan_page(std::uint32_t width, std::uint32_t height) {
  tolv::RgbImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  // The values repeat every 251 bytes. A 1275-pixel row has 3825 bytes, which is 60 past a whole
  // number of repeats, so each row starts shifted and the page is not flat.
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = static_cast<std::uint8_t>((i * 7) % 251);
  auto jpeg = tolv::encode_jpeg(image, 80);
  return std::string(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
}

const std::vector<std::string>& pages() {
  // One page is encoded on the first call and copied twenty times; 1275 by 1650 pixels is 8.5 by
  // 11 inches at the 150 passed to the assemblers.
  static const std::vector<std::string> scan(static_cast<std::size_t>(20), scan_page(1275, 1650));
  return scan;
}

void BM_AssembleScanPdf(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto pdf = tolv::assemble_pdf_from_jpeg_pages(pages(), 150, true);
    bytes = pdf->size();
    benchmark::DoNotOptimize(pdf);
  }
  // Throughput counts the bytes of the finished PDF, not of the JPEGs put in.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_AssembleScanPdf)->Unit(benchmark::kMillisecond);

void BM_AssembleSearchablePdf(benchmark::State& state) {
  std::vector<std::vector<tolv::OcrLine>> ocr(pages().size());
  for (auto& lines : ocr) {
    for (int i = 0; i < 60; ++i)
      lines.push_back(
          {"Recognised line of text number " + std::to_string(i), 0.1f, 0.9f - i * 0.013f, 0.6f, 0.01f});
  }
  // The OCR lines and pages are ready before the loop, so only the assembly is timed.
  for (auto _ : state) benchmark::DoNotOptimize(tolv::assemble_searchable_pdf(pages(), ocr, 150, true));
}
BENCHMARK(BM_AssembleSearchablePdf)->Unit(benchmark::kMillisecond);

void BM_TextToPdf(benchmark::State& state) {
  std::string text;
  // Whole lines are added, so the text can pass the requested size by up to 56 bytes. The
  // parentheses and backslash are characters that a PDF literal string has to escape.
  while (text.size() < static_cast<std::size_t>(state.range(0)))
    text += "The quick brown fox jumps over the lazy dog (again) \\ 42\n";
  for (auto _ : state) benchmark::DoNotOptimize(tolv::text_to_pdf(text, "iso_a4_210x297mm"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TextToPdf)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
