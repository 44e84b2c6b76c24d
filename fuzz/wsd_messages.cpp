// WS-Discovery ProbeMatch datagrams and WS-Transfer metadata replies, and the transport
// address rule applied to what a match names.
#include "print_core/wsd/wsd_messages.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = tolv_fuzz::bytes(data, size);
  for (const auto& match : tolv::parse_probe_matches(input)) {
    for (const auto& xaddr : match.xaddrs) {
      (void)tolv::is_wsd_transport_url(xaddr, "192.168.1.20");
      (void)tolv::build_wsd_transfer_get(xaddr, "00000000-0000-4000-8000-000000000000");
    }
  }
  (void)tolv::parse_wsd_metadata(input);
  return 0;
}
