// The readers of the CUPS and SANE programs' output: "lpstat -v", lp's request id and
// "scanimage -L".
#include "fuzz_input.hpp"
#include "print_desktop/cups/print_queue.hpp"
#include "print_desktop/sane/sane_scanner.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tolv_fuzz::text(data, size);
  (void)tolv::parse_lpstat_devices(input);
  (void)tolv::parse_lp_request_id(input);
  (void)tolv::parse_scanimage_list(input);
  (void)tolv::has_image_signature(input);
  return 0;
}
