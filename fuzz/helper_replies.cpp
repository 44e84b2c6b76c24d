// The helper program's JSON replies: raster manifests, scanner listings and scan results.
#include "fuzz_input.hpp"
#include "print_desktop/apple_bridge/replies.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tolv_fuzz::text(data, size);
  (void)tolv::parse_raster_manifest_json(input);
  (void)tolv::parse_ica_scanners_json(input);
  (void)tolv::parse_ica_scan_json(input);
  return 0;
}
