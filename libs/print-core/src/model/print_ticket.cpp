/*
 * Compares a print ticket with a plain job, meaning one copy, one-sided, not monochrome and
 * orientation 3, and reports whether some setting departs from it. A job password counts only if
 * text is left after trimming.
 */
#include "print_core/model/print_ticket.hpp"

#include "print_core/sanitize/unicode_text.hpp"

namespace tolv {
namespace {

bool set_and_not_empty(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

bool print_ticket_has_job_password(const PrintTicket& ticket) {
  return ticket.job_password && !trim_white_space(*ticket.job_password).empty();
}

bool print_ticket_needs_ipp_options(const PrintTicket& ticket) {
  // Zero copies is no departure: the test is for more than one.
  if (ticket.copies > 1 || ticket.sides != "one-sided" || ticket.color_mode == "monochrome" ||
      ticket.orientation != 3) {
    return true;
  }
  // Only the job password is trimmed; a text of blanks elsewhere counts as set.
  if (set_and_not_empty(ticket.media_source) || set_and_not_empty(ticket.media_type) ||
      set_and_not_empty(ticket.resolution) || set_and_not_empty(ticket.print_scaling) ||
      set_and_not_empty(ticket.output_bin) || ticket.print_quality || ticket.finishing) {
    return true;
  }
  return print_ticket_has_job_password(ticket);
}

}  // namespace tolv
