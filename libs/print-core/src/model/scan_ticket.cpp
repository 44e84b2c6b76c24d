/*
 * Gives a scan ticket's format trimmed and in ASCII lowercase, so that " PDF " reads "pdf".
 */
#include "print_core/model/scan_ticket.hpp"

#include "print_core/sanitize/unicode_text.hpp"

namespace tolv {

std::string scan_ticket_format(const ScanTicket& ticket) {
  return ascii_lowercase(trim_white_space(ticket.format));
}

}  // namespace tolv
