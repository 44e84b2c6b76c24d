// The one HTTP exchange that carries every IPP operation: the printer address check, the
// HTTP client of one printer endpoint (guarded resolution, time-outs, pinning TLS) and the
// POST of an encoded request with an optional document, read back under a 4 MiB cap.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "print_core/ipp_client/ipp_message.hpp"
#include "print_core/ipp_client/ipp_reply.hpp"
#include "print_core/model/error_record.hpp"
#include "print_core/uri/url.hpp"
#include "print_core/util/shared_bytes.hpp"

namespace tolv {

inline constexpr std::size_t kIppReplyLimitBytes = 4 * 1024 * 1024;
inline constexpr std::chrono::seconds kIppMaxConnectTimeout{5};

// The printer URI (ipp, ipps, http, https; blanks and user information allowed) as the
// HTTP URL (http or https, without user information) the messages are posted to: ipp to http and ipps to
// https, port 631 unless one is written, no user information. Refuses other schemes, forbidden address
// literals, port 0. An ipp or ipps URI is read once, by its own rules (as it is shown and stored), and its
// transport made from that reading's host, port and path: every step of an exchange (the
// address check, the TLS port, pin lookups, the request) uses that one reading.
Result<Url> read_ipp_printer_uri(std::string_view printer_uri);
// read_ipp_printer_uri's serialisation.
Result<std::string> validate_ipp_printer_uri(std::string_view printer_uri);

// HTTP Basic credentials of an exchange; an absent password is sent as empty.
struct IppCredentials {
  std::string user;
  std::string password;
};

// The HTTP client of one printer endpoint. Built by new_ipp_http_client (pins a first-seen
// certificate) or new_ipp_probe_client (verify only); serves the exchanges of one operation.
class IppHttpClient {
 public:
  struct Impl;
  explicit IppHttpClient(std::unique_ptr<Impl> impl);
  IppHttpClient(IppHttpClient&&) noexcept;
  IppHttpClient& operator=(IppHttpClient&&) noexcept;
  ~IppHttpClient();

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

Result<IppHttpClient> build_ipp_http_client(std::string_view printer_uri, std::chrono::nanoseconds timeout,
                                            bool verify_only);
Result<IppHttpClient> new_ipp_http_client(std::string_view printer_uri, std::chrono::nanoseconds timeout);
Result<IppHttpClient> new_ipp_probe_client(std::string_view printer_uri, std::chrono::nanoseconds timeout);

// The inputs of one exchange. The document is shared, not copied, by each retry.
struct IppExchangeRequest {
  std::string printer_uri;
  std::string request;                  // encoded IPP bytes
  std::optional<SharedBytes> document;  // sent after the request bytes
  std::optional<IppCredentials> credentials;
  bool is_submission = false;
};

// Posts the request (and document) and decodes the reply. The IPP status is not judged; the
// record of a failure says whether the job can have reached the printer (before_effect).
boost::asio::awaitable<Result<IppReply>> send_ipp_request(IppHttpClient& client, IppExchangeRequest request);

}  // namespace tolv
