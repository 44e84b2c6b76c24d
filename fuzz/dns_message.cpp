// mDNS/DNS-SD packets: the DNS message reader, and what the browser does with a message that
// reads (the record cache, the TXT rules and the service record).
#include "print_core/discovery/dns_message.hpp"
#include "fuzz_input.hpp"
#include "print_core/discovery/mdns_cache.hpp"
#include "print_core/discovery/mdns_records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto message = tolv::dns::parse_message(tolv_fuzz::bytes(data, size));
  if (!message) return 0;
  tolv::MdnsCache cache;
  for (const auto type : tolv::kMdnsServiceTypes) cache.browse(type);
  for (const auto& resolved : cache.feed(*message)) {
    if (auto service = tolv::mdns_service_from(resolved)) (void)tolv::mdns_service_key(*service);
  }
  (void)cache.questions();
  (void)cache.known_answers();
  for (const auto& record : message->answers) {
    const tolv::TxtRecord txt(record.txt);
    (void)txt.get("rp");
    (void)record.name.text();
  }
  return 0;
}
