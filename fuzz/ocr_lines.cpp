// The OCR line reader (the helper's JSON reply) and what the lines become: the invisible text
// layer of a searchable scan PDF, on a front side and on a turned back side.
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "print_core/document/image_encode.hpp"
#include "print_core/document/searchable_pdf.hpp"
#include "print_desktop/apple_bridge/apple_bridge.hpp"

namespace {

const std::string& page_jpeg() {
  static const std::string page = [] {
    tolv::RgbImage image;
    image.width = 16;
    image.height = 24;
    image.pixels.assign(std::size_t{16} * 24 * 3, 250);
    auto jpeg = tolv::encode_jpeg(image, 80);
    if (!jpeg) std::abort();
    return std::string(jpeg->begin(), jpeg->end());
  }();
  return page;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto lines = tolv::parse_ocr_lines_json(tolv_fuzz::text(data, size));
  if (!lines) return 0;
  const std::vector<std::string> pages = {page_jpeg(), page_jpeg()};
  const std::vector<std::vector<tolv::OcrLine>> per_page = {*lines, *lines};
  auto pdf = tolv::assemble_searchable_pdf(pages, per_page, 300, true);
  if (!pdf) std::abort();  // the pages are valid, so only the lines could break it
  return 0;
}
