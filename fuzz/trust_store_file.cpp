// The trust store file (known_devices.json) as read from disk.
#include "fuzz_input.hpp"
#include "print_core/tofu/trust_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto pins = tolv::pin_map_from_json(tolv_fuzz::text(data, size)))
    (void)tolv::pin_map_to_pretty_json(*pins);
  return 0;
}
