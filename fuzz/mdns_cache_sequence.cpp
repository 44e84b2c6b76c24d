// A run of mDNS datagrams into one browser cache, as the link delivers them: each input is a
// sequence of datagrams, each a 2-byte big-endian length and that many bytes (a last one cut
// short is taken as it is). The cache must keep its bounds whatever earlier datagrams left.
#include <cstdlib>

#include "fuzz_input.hpp"
#include "print_core/discovery/dns_message.hpp"
#include "print_core/discovery/mdns_cache.hpp"
#include "print_core/discovery/mdns_records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolv::MdnsCache cache;
  for (const auto type : tolv::kMdnsServiceTypes) cache.browse(type);
  const auto input = tolv_fuzz::bytes(data, size);
  std::size_t at = 0;
  while (at + 2 <= input.size()) {
    const std::size_t length = (static_cast<std::size_t>(input[at]) << 8) | input[at + 1];
    at += 2;
    const auto datagram = input.subspan(at, std::min(length, input.size() - at));
    at += datagram.size();
    auto message = tolv::dns::parse_message(datagram);
    if (!message) continue;
    for (const auto& resolved : cache.feed(*message)) {
      if (resolved.addresses.empty() || resolved.addresses.size() > tolv::MdnsCache::kMaxAddressesPerHost) {
        std::abort();
      }
      if (auto service = tolv::mdns_service_from(resolved)) (void)tolv::mdns_service_key(*service);
    }
    (void)cache.questions();
    (void)cache.known_answers();
  }
  return 0;
}
