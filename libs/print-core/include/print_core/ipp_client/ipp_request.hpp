// Building IPP requests: the operation attributes every request carries and the job
// attributes of a print ticket, within the RFC 8011 length limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "print_core/ipp_client/ipp_message.hpp"
#include "print_core/model/error_record.hpp"
#include "print_core/model/print_ticket.hpp"

namespace tolv {

inline constexpr std::uint16_t kIppPrintJob = 0x0002;
inline constexpr std::uint16_t kIppValidateJob = 0x0004;
inline constexpr std::uint16_t kIppCreateJob = 0x0005;
inline constexpr std::uint16_t kIppSendDocument = 0x0006;
inline constexpr std::uint16_t kIppCancelJob = 0x0008;
inline constexpr std::uint16_t kIppGetJobAttributes = 0x0009;
inline constexpr std::uint16_t kIppGetPrinterAttributes = 0x000B;

// RFC 8011 limits: names, keywords, name and mimeMediaType values; uri values.
inline constexpr std::size_t kIppMaxNameBytes = 255;
inline constexpr std::size_t kIppMaxUriBytes = 1023;

// Sent as requesting-user-name when neither the caller nor USER names anyone.
inline constexpr std::string_view kDefaultRequestingUser = "marlowtide";

// A new IPP/2.0 request (request id 1) with attributes-charset "utf-8",
// attributes-natural-language "en", printer-uri (scheme ipp, no user information or query)
// and requesting-user-name (the given name trimmed, else $USER, else the default).
Result<IppMessage> build_ipp_request(std::uint16_t operation, std::string_view printer_uri,
                                     const std::optional<std::string>& user_name);

// The job attributes of `ticket` (document-format, job-name, PIN, copies, sides, colour,
// orientation, media or media-col, resolution, quality, scaling, output bin, finishings).
// Values it cannot send are left out; it never fails.
void add_print_job_attributes(ipp_t* request, const PrintTicket& ticket, std::string_view document_format,
                              std::string_view job_name, bool with_document_format);

struct IppNameTooLong {
  std::size_t length = 0;
  std::size_t limit = kIppMaxNameBytes;
};

// `name` when it fits the 255-byte limit of attribute names.
Result<std::string, IppNameTooLong> ipp_attribute_name(std::string_view name);

// The media-size of a media name: the table names (a4, letter, ...) or a self-describing
// PWG name such as iso_a4_210x297mm; sizes in hundredths of a millimetre.
struct IppMediaSize {
  std::int32_t x_dimension = 0;
  std::int32_t y_dimension = 0;
  friend bool operator==(const IppMediaSize&, const IppMediaSize&) = default;
};
std::optional<IppMediaSize> ipp_media_size(std::string_view media);

// Adds the operation attribute job-id (placed after printer-uri when encoded).
void add_job_id(ipp_t* request, std::int32_t job_id);

// Parses "+12", "-3", "42" as a signed 32-bit integer: optional sign, decimal digits only.
std::optional<std::int32_t> parse_ipp_job_id(std::string_view text);
// A job id as a person or a receipt writes it: white space around it removed, then a number
// as parse_ipp_job_id reads it, and at least 1.
std::optional<std::int32_t> positive_ipp_job_id(std::string_view text);

}  // namespace tolv
