/*
 * Builds IPP request messages and parses the ticket text that goes into them. build_ipp_request
 * starts a message with its operation attributes, and callers then add either print job attributes
 * or a job-id before it is encoded. Order matters: attributes are written in the order they are
 * added, so operation attributes have to go in before job attributes. A name or keyword over
 * kIppMaxNameBytes, or a resolution that does not parse, is left out without an error, while a
 * printer URI that does not parse or is too long fails the build.
 */
#include "print_core/ipp_client/ipp_request.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/uri/uri_userinfo.hpp"
#include "print_core/uri/url.hpp"

namespace tolv {
namespace {

// Larger copy counts are lowered to this value, not refused.
constexpr int kMaxCopies = 9999;

struct NamedSize {
  std::string_view name;
  IppMediaSize size;
};

// Width then length in hundredths of a millimetre, so 21000 by 29700 is 210 by 297 mm. Names must
// be lower case because ipp_media_size lowercases its input before comparing. Keep the array
// length equal to the number of rows: a spare entry would have an empty name and match blank media
// text.
constexpr std::array<NamedSize, 12> kMediaSizes = {{
    {"a4", {21000, 29700}},
    {"iso-a4", {21000, 29700}},
    {"a3", {29700, 42000}},
    {"iso-a3", {29700, 42000}},
    {"a5", {14800, 21000}},
    {"iso-a5", {14800, 21000}},
    {"letter", {21590, 27940}},
    {"na-letter", {21590, 27940}},
    {"legal", {21590, 35560}},
    {"na-legal", {21590, 35560}},
    {"ledger", {27940, 43180}},
    {"tabloid", {27940, 43180}},
}};

// Counts bytes, not characters, and a value of exactly the limit still fits.
bool fits_name(std::string_view value) { return value.size() <= kIppMaxNameBytes; }

// A finite decimal number above zero, written without blanks.
std::optional<double> positive_decimal(std::string_view text) {
  // std::from_chars does not accept a plus sign, so one is removed by hand and "+210" reads as
  // 210.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // A sign still in front is a minus or a second sign, and neither can start a positive number.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text: "210 " or "210mm" fails instead of reading as 210.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // std::from_chars also reads "inf" and "nan". The finite check is needed because a NaN would
  // pass the comparison with zero.
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

// Rounds to the nearest whole number and caps the result at the int32 maximum, since casting a
// double that is out of range is undefined. A width of 8.5 with factor 2540 gives 21590. Callers
// pass only positive finite values, so there is no lower cap.
std::int32_t to_hundredths(double value, double factor) {
  const double scaled = std::round(value * factor);
  if (scaled >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(scaled);
}

// Borrows the strict digit parser for job ids: "600" and "+600" pass, while "0", "-600" and "600 "
// do not. Blanks have to be trimmed by the caller.
std::optional<std::int32_t> positive_int32(std::string_view text) {
  const std::optional<std::int32_t> value = parse_ipp_job_id(text);
  if (!value || *value < 1) return std::nullopt;
  return value;
}

struct Resolution {
  std::int32_t cross_feed = 0;
  std::int32_t feed = 0;
  ipp_res_t units = IPP_RES_PER_INCH;
};

// Accepts one number or two joined by x, with an optional dpi or dpcm suffix in either case. "600
// x 1200 DPI" gives 600 by 1200 per inch, and "236dpcm" gives 236 by 236 per centimetre. A number
// without a unit counts as per inch, the default of Resolution.
std::optional<Resolution> parse_resolution(std::string_view raw) {
  std::string text(trim_white_space(raw));
  if (text.empty()) return std::nullopt;
  text = ascii_lowercase(text);
  Resolution resolution;
  // This view and the two halves below point into text, so text must not change from here on.
  std::string_view rest = text;
  if (rest.ends_with("dpcm")) {
    resolution.units = IPP_RES_PER_CM;
    rest = trim_white_space(rest.substr(0, rest.size() - 4));
  } else if (rest.ends_with("dpi")) {
    rest = trim_white_space(rest.substr(0, rest.size() - 3));
  }
  // Without an x both halves stay the whole text, which makes "600" mean 600 by 600.
  std::string_view cross_text = rest;
  std::string_view feed_text = rest;
  // Splits at the first x. A second one lands in the feed half and fails the digit check, so
  // "600x600x600" is refused.
  if (const std::size_t x = rest.find('x'); x != std::string_view::npos) {
    cross_text = trim_white_space(rest.substr(0, x));
    feed_text = trim_white_space(rest.substr(x + 1));
  }
  const auto cross = positive_int32(cross_text);
  const auto feed = positive_int32(feed_text);
  if (!cross || !feed) return std::nullopt;
  resolution.cross_feed = *cross;
  resolution.feed = *feed;
  return resolution;
}

void add_keyword(ipp_t* request, ipp_tag_t group, const char* name, std::string_view value) {
  // libcups expects a NUL-terminated string, which a string_view does not promise. The temporary
  // copy lasts until the call ends, and libcups keeps its own copy.
  ippAddString(request, group, IPP_TAG_KEYWORD, name, nullptr, std::string(value).c_str());
}

// Adds media-col with the members that have values; false when it would be empty.
bool add_media_col(ipp_t* request, const PrintTicket& ticket) {
  // ippAddCollection takes its own reference to a collection, so the local owners here can let go
  // once it has been added.
  IppMessage media_col(ippNew());
  bool any = false;
  // Members go in ascending name order: media-size, media-source, media-type.
  if (const auto size = ipp_media_size(ticket.media)) {
    IppMessage media_size(ippNew());
    // Members of a collection belong to no attribute group, hence IPP_TAG_ZERO.
    ippAddInteger(media_size.get(), IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", size->x_dimension);
    ippAddInteger(media_size.get(), IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", size->y_dimension);
    ippAddCollection(media_col.get(), IPP_TAG_ZERO, "media-size", media_size.get());
    any = true;
  }
  if (ticket.media_source && !ticket.media_source->empty() && fits_name(*ticket.media_source)) {
    add_keyword(media_col.get(), IPP_TAG_ZERO, "media-source", *ticket.media_source);
    any = true;
  }
  if (ticket.media_type && !ticket.media_type->empty() && fits_name(*ticket.media_type)) {
    add_keyword(media_col.get(), IPP_TAG_ZERO, "media-type", *ticket.media_type);
    any = true;
  }
  // Nothing has been added to the request yet, so the caller can still fall back to the plain
  // media keyword.
  if (!any) return false;
  ippAddCollection(request, IPP_TAG_JOB, "media-col", media_col.get());
  return true;
}

// Tries the given name without outer blanks, then the USER variable, then the fixed default. A
// given name of only blanks counts as not given.
std::string requesting_user(const std::optional<std::string>& given) {
  if (given) {
    const std::string_view trimmed = trim_white_space(*given);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  // The message declares utf-8 as its charset, so a USER value in another encoding is passed over.
  if (const char* user = std::getenv("USER"); user != nullptr && is_valid_utf8(user)) return user;
  return std::string(kDefaultRequestingUser);
}

// The printer-uri value: scheme ipp, the host, the port only when one is written, the path.
std::string printer_uri_value(const Url& url) {
  const std::optional<std::string> host = url.host_text();
  if (!host || host->empty()) return url.href();
  std::string value = "ipp://" + *host;
  if (url.port()) value += fmt::format(":{}", *url.port());
  const std::string path = url.path();
  value += path.empty() ? "/" : path;
  return value;
}

}  // namespace

// Returns a copy of the name if it is within the limit. The error carries the actual size and the
// limit, both in bytes.
Result<std::string, IppNameTooLong> ipp_attribute_name(std::string_view name) {
  if (name.size() > kIppMaxNameBytes) return fail(IppNameTooLong{name.size(), kIppMaxNameBytes});
  return std::string(name);
}

// Reads an optional sign followed by digits only, over the full int32 range. Blanks are not
// trimmed, and zero and negative numbers are accepted, so callers that need a real id must check
// for that themselves.
std::optional<std::int32_t> parse_ipp_job_id(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Allows one more than the int32 maximum because the sign is applied later: 2147483648 must
    // survive here so that -2147483648 can be read. Without the minus it is refused by the range
    // check below. Stopping this early also keeps the 64-bit value from overflowing on long input.
    if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

// Unlike parse_ipp_job_id this trims blanks and wants at least 1, so " 42 " gives 42 and "0" gives
// nothing.
std::optional<std::int32_t> positive_ipp_job_id(std::string_view text) {
  const std::optional<std::int32_t> value = parse_ipp_job_id(trim_white_space(text));
  if (!value || *value < 1) return std::nullopt;
  return value;
}

// Looks for a known name first, then reads the dimensions at the end of a self-describing name.
// "iso_a4_210x297mm" leaves "210x297mm" and gives 21000 by 29700, and "na_letter_8.5x11in" gives
// 21590 by 27940.
std::optional<IppMediaSize> ipp_media_size(std::string_view media) {
  const std::string name = ascii_lowercase(trim_white_space(media));
  for (const NamedSize& entry : kMediaSizes) {
    if (entry.name == name) return entry.size;
  }
  std::string_view part = name;
  // Only the text after the last underscore holds dimensions. Without an underscore the whole text
  // is tried, so "210x297mm" works on its own.
  if (const std::size_t underscore = part.rfind('_'); underscore != std::string_view::npos) {
    part = part.substr(underscore + 1);
  }
  if (part.size() < 2) return std::nullopt;
  // Hundredths of a millimetre per unit: 100 for a millimetre, 2540 for an inch.
  double factor = 0;
  if (part.ends_with("mm")) {
    factor = 100;
  } else if (part.ends_with("in")) {
    factor = 2540;
  } else {
    return std::nullopt;
  }
  part.remove_suffix(2);
  const std::size_t x = part.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto width = positive_decimal(part.substr(0, x));
  const auto length = positive_decimal(part.substr(x + 1));
  if (!width || !length) return std::nullopt;
  const IppMediaSize size{to_hundredths(*width, factor), to_hundredths(*length, factor)};
  // A tiny positive number can round down to zero: 0.004mm scales to 0.4 and becomes 0.
  if (size.x_dimension <= 0 || size.y_dimension <= 0) return std::nullopt;
  return size;
}

// Returns a message that holds only operation attributes, for the caller to extend. The URI is
// parsed and measured before the message is created, so a failure leaves nothing to undo.
Result<IppMessage> build_ipp_request(std::uint16_t operation, std::string_view printer_uri,
                                     const std::optional<std::string>& user_name) {
  // Parsing starts from the redacted address, so the printer-uri value and the parse error text
  // both derive from that form.
  const std::string stripped = redact_uri_userinfo(printer_uri);
  auto parsed = Url::parse(stripped);
  if (!parsed) {
    return fail(error_record_with_detail(ErrorKind::BadAddressOrClient, "Invalid printer URI.",
                                         fmt::format("parse IPP URI: {}", url_error_text(parsed.error()))));
  }
  const std::string uri_value = printer_uri_value(*parsed);
  if (uri_value.size() > kIppMaxUriBytes) {
    return fail(error_record_with_detail(
        ErrorKind::BadAddressOrClient, "Could not build IPP request.",
        fmt::format("new IPP request: printer-uri of {} bytes exceeds the {}-byte limit of uri values",
                    uri_value.size(), kIppMaxUriBytes)));
  }
  IppMessage request = new_ipp_message(operation);
  // IPP requires the charset first and the natural language second in the operation group, with
  // the target after them. Do not reorder these calls.
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset", nullptr, "utf-8");
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_LANGUAGE, "attributes-natural-language", nullptr,
               "en");
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri_value.c_str());
  const std::string user = requesting_user(user_name);
  // An overlong user name is omitted, and the request goes out without one.
  if (fits_name(user)) {
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 user.c_str());
  }
  return request;
}

// Expects a message from build_ipp_request. The operation attributes come first and the job
// attributes follow from copies onwards; anything new must join the matching half so that each
// group stays in one piece.
void add_print_job_attributes(ipp_t* request, const PrintTicket& ticket, std::string_view document_format,
                              std::string_view job_name, bool with_document_format) {
  if (with_document_format && fits_name(document_format)) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 std::string(document_format).c_str());
  }
  if (fits_name(job_name)) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                 std::string(job_name).c_str());
  }
  if (ticket.job_password) {
    const std::string_view pin = trim_white_space(*ticket.job_password);
    if (!pin.empty()) {
      // Asks the printer to refuse a job whose attributes it cannot honour, instead of ignoring
      // some of them and printing anyway. It is sent only along with a PIN.
      ippAddBoolean(request, IPP_TAG_OPERATION, "ipp-attribute-fidelity", 1);
      // The PIN is passed with its length because the trimmed view need not end in a NUL.
      ippAddOctetString(request, IPP_TAG_OPERATION, "job-password", pin.data(), static_cast<int>(pin.size()));
      // Tells the printer that the password octets are sent as they are.
      add_keyword(request, IPP_TAG_OPERATION, "job-password-encryption", "none");
    }
  }

  // Zero copies becomes 1 and 12000 becomes 9999, so the cast to int below cannot overflow.
  const std::uint32_t copies =
      ticket.copies == 0 ? 1 : (ticket.copies > kMaxCopies ? kMaxCopies : ticket.copies);
  ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", static_cast<int>(copies));
  if (fits_name(ticket.sides)) add_keyword(request, IPP_TAG_JOB, "sides", ticket.sides);
  if (fits_name(ticket.color_mode)) add_keyword(request, IPP_TAG_JOB, "print-color-mode", ticket.color_mode);
  ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_ENUM, "orientation-requested", ticket.orientation);

  const bool has_source = ticket.media_source && !ticket.media_source->empty();
  const bool has_type = ticket.media_type && !ticket.media_type->empty();
  // The request carries media-col or media, never both. The collection is tried only when the
  // ticket names a source or a type. If it would be empty, for example with an overlong source and
  // a media name of unknown size, the plain keyword is used.
  if (!(has_source || has_type) || !add_media_col(request, ticket)) {
    if (fits_name(ticket.media)) add_keyword(request, IPP_TAG_JOB, "media", ticket.media);
  }

  if (ticket.resolution) {
    // Text that does not parse is skipped, which leaves the choice of resolution to the printer.
    if (const auto resolution = parse_resolution(*ticket.resolution)) {
      if (auto name = ipp_attribute_name("printer-resolution")) {
        ippAddResolution(request, IPP_TAG_JOB, name->c_str(), resolution->units, resolution->cross_feed,
                         resolution->feed);
      }
    }
  }
  if (ticket.print_quality) {
    ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_ENUM, "print-quality", *ticket.print_quality);
  }
  if (ticket.print_scaling && fits_name(*ticket.print_scaling)) {
    add_keyword(request, IPP_TAG_JOB, "print-scaling", *ticket.print_scaling);
  }
  if (ticket.output_bin && fits_name(*ticket.output_bin)) {
    add_keyword(request, IPP_TAG_JOB, "output-bin", *ticket.output_bin);
  }
  if (ticket.finishing) ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_ENUM, "finishings", *ticket.finishing);
}

// Call this after build_ipp_request, so that the id follows the printer-uri it belongs to in the
// operation group.
void add_job_id(ipp_t* request, std::int32_t job_id) {
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
}

}  // namespace tolv
