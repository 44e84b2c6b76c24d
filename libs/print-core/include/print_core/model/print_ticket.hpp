// PrintTicket: the print request as the front end sends it, decoded once and then only read.
// Values are held as sent; ranges and vocabularies are checked where they are used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tolv {

struct PrintTicket {
  std::string file_path;
  std::uint32_t copies = 1;
  std::string sides;              // IPP keyword: "one-sided", "two-sided-long-edge", ...
  std::string media;              // IPP media name: "na_letter_8.5x11in"
  std::string color_mode;         // "auto", "color", "monochrome"
  std::uint16_t orientation = 3;  // IPP enum value; 3 is portrait
  std::optional<std::string> media_source;
  std::optional<std::string> media_type;
  std::optional<std::uint16_t> print_quality;  // IPP enum value
  std::optional<std::string> resolution;       // one of the printer's resolution texts
  std::optional<std::string> print_scaling;
  std::optional<std::string> output_bin;
  std::optional<std::uint16_t> finishing;  // IPP enum value
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> job_password;  // Secure Print PIN

  friend bool operator==(const PrintTicket&, const PrintTicket&) = default;
};

// True when a job password is present and not only white space.
bool print_ticket_has_job_password(const PrintTicket& ticket);

// True when the ticket asks for more than a plain single-copy, one-sided, portrait print in
// the printer's own colour handling; such a ticket needs a PJL header on raw routes.
bool print_ticket_needs_ipp_options(const PrintTicket& ticket);

}  // namespace tolv
