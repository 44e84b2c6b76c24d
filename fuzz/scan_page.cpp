// Scanner page bytes: the blank test, the preview (the codec's scaled decode), the rotation
// (its one-pass turning decode, with and without its own preview and blank test), the TIFF
// encoding, and the PDF assembly from JPEG pages, whole and streamed, with its own walk over
// the JPEG markers.
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "print_core/document/scan_page.hpp"
#include "print_core/document/scan_pdf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tolv::ByteView bytes(data, size);
  (void)tolv::is_blank_page(bytes);
  (void)tolv::make_preview_data_url(bytes, 40);
  // Every angle class: a quarter, half and three-quarter turn and one that only re-encodes.
  static constexpr std::uint16_t kAngles[] = {90, 180, 270, 45};
  const std::uint16_t degrees = kAngles[size % 4];
  auto plain = tolv::rotate_scanned_page(bytes, degrees);
  auto rotated = tolv::rotate_scanned_page_with_preview(bytes, degrees, 40);
  // Both are the same rotation; they must agree on whether it worked and on its bytes.
  if (plain.has_value() != rotated.has_value()) std::abort();
  if (plain && *plain != rotated->jpeg) std::abort();
  (void)tolv::encode_page_as_tiff(bytes);
  const std::string page(tolv_fuzz::text(data, size));
  (void)tolv::jpeg_color_space(page);
  const std::vector<std::string> pages = {page, page};
  auto assembled = tolv::assemble_pdf_from_jpeg_pages(pages, static_cast<std::uint32_t>(size), true);
  // The streamed plan checks the same pages and writes the same bytes.
  auto plan = tolv::plan_pdf_from_jpeg_pages(tolv::page_views(pages), static_cast<std::uint32_t>(size), true);
  if (assembled.has_value() != plan.has_value()) std::abort();
  if (assembled && *assembled != plan->bytes()) std::abort();
  return 0;
}
