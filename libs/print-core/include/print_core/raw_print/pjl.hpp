// PJL job wrapping for the raw-port routes (AppSocket, LPD): a header that carries the
// ticket's options, and the refusal of documents that would escape from it.
#pragma once

#include <string>
#include <string_view>

#include "print_core/model/error_record.hpp"
#include "print_core/model/print_ticket.hpp"

namespace tolv {

// The Universal Exit Language: ESC "%-12345X".
inline constexpr std::string_view kPjlUel = "\x1b%-12345X";

// Refuses a document that carries a UEL (final letter in either case) anywhere: its own PJL
// could override the header and the protections of the route.
Status<ErrorRecord> reject_pjl_uel(std::string_view document);

// Wraps the document in a PJL job for `language` ("PDF"); a document that already starts with
// the exact UEL is returned unchanged.
std::string wrap_pjl_job(std::string_view document, std::string_view job_name, const PrintTicket& ticket,
                         std::string_view language);

}  // namespace tolv
