// The reader of the "arp -a" table, as the program's output decoded with replacement and as
// raw bytes.
#include "print_desktop/arp/arp_table.hpp"
#include "fuzz_input.hpp"
#include "print_core/sanitize/unicode_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tolv_fuzz::text(data, size);
  (void)tolv::parse_arp_table(input);
  (void)tolv::parse_arp_table(tolv::to_valid_utf8(input));
  return 0;
}
