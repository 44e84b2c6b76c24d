// Scanner page bytes: the blank test, the preview, the rotation, the TIFF encoding, and the
// PDF assembly from JPEG pages with its own walk over the JPEG markers.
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
  (void)tolv::rotate_scanned_page(bytes, kAngles[size % 4]);
  (void)tolv::encode_page_as_tiff(bytes);
  const std::string page(tolv_fuzz::text(data, size));
  (void)tolv::jpeg_color_space(page);
  (void)tolv::assemble_pdf_from_jpeg_pages({page, page}, static_cast<std::uint32_t>(size), true);
  return 0;
}
