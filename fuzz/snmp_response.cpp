// The SNMP Response reader of the printer probe: one whole datagram from the network.
#include "fuzz_input.hpp"
#include "print_core/snmp/snmp_codec.hpp"
#include "print_core/snmp/snmp_printer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto reply = tolv::decode_snmp_response(tolv_fuzz::bytes(data, size));
  if (reply) {
    (void)tolv::snmp_reply_matches(*reply, 1);
    (void)tolv::read_snmp_printer_replies(*reply, reply);
    for (const auto& varbind : reply->varbinds) {
      (void)tolv::snmp_octet_string_text(varbind.value);
      (void)tolv::format_snmp_oid(varbind.oid);
    }
  }
  return 0;
}
