// Redaction of secrets in texts meant for logs and messages.
#include "fuzz_input.hpp"
#include "print_core/sanitize/redact.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tolv_fuzz::text(data, size);
  // The first byte sets the limit, 0 to 2040 in steps of 8 (a byte of 5 gives 40), so it often
  // cuts inside the text; empty input has no byte to read.
  const std::size_t limit = size == 0 ? 0 : data[0] * 8u;
  (void)tolv::redact_secrets(input, limit);
  (void)tolv::redact_secrets(input, 1u << 20);
  (void)tolv::open_quote_of_value(input);
  if (size > 0) (void)tolv::ends_with_unescaped_quote(input, static_cast<char>(data[0]));
  return 0;
}
