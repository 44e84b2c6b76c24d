/*
 * Carries one IPP request to a printer over HTTP or HTTPS and sorts the possible failures into
 * error records. read_ipp_printer_uri turns the printer's address into the URL to dial; building a
 * client, validating and sending all go through it, so the same addresses are refused everywhere.
 * The client holds the time-outs, the resolver and the pinning TLS setup, and send_ipp_request
 * then checks transport, HTTP status, body and IPP decoding in that order. Once a print job may
 * have reached the printer, a failure other than HTTP 401 becomes a stop record, because a blind
 * retry could print it twice.
 */
#include "print_core/ipp_client/http_exchange.hpp"

#include <fmt/format.h>
#include <boost/asio/ip/address.hpp>

#include "print_core/ipp_client/ipp_session.hpp"
#include "print_core/net/http_client.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/tofu/address_guard.hpp"
#include "print_core/tofu/authority.hpp"
#include "print_core/tofu/pin_lookup.hpp"
#include "print_core/tofu/tls_errors.hpp"
#include "print_core/tofu/trust_store.hpp"
#include "print_core/tofu/verifiers.hpp"
#include "print_core/uri/uri_userinfo.hpp"
#include "print_core/uri/url.hpp"

namespace tolv {

struct IppHttpClient::Impl {
  HttpClient http;
};

IppHttpClient::IppHttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The move operations and the destructor are defaulted here, where Impl is complete: unique_ptr
// needs the full type to delete it, so defaulting them in a header that only declares Impl would
// not compile.
IppHttpClient::IppHttpClient(IppHttpClient&&) noexcept = default;
IppHttpClient& IppHttpClient::operator=(IppHttpClient&&) noexcept = default;
IppHttpClient::~IppHttpClient() = default;

namespace {

namespace asio = boost::asio;

constexpr std::uint16_t kIppDefaultPort = 631;
constexpr std::uint16_t kHttpsDefaultPort = 443;

// ipp_default_port marks the ipp schemes: a missing port means 631, and the transport URL is
// rebuilt from its parts. The http schemes are used as parsed, with their own default ports.
struct SchemeRule {
  std::string_view prefix;
  std::string_view transport;
  bool ipp_default_port;
};

constexpr SchemeRule kSchemeRules[] = {
    {"ipps://", "https", true},
    {"ipp://", "http", true},
    {"https://", "https", false},
    {"http://", "http", false},
};

ErrorRecord invalid_address(std::string detail) {
  return error_record_with_detail(ErrorKind::BadAddressOrClient, "Invalid printer address.",
                                  std::move(detail));
}

// Judges only addresses written in the URL itself. A host name passes, since its addresses are not
// known until it is resolved, which the client does through its GuardedResolver.
std::optional<ErrorRecord> forbidden_literal(const Url& url) {
  const auto& host = url.host();
  if (!host) return std::nullopt;
  if (host->kind == UrlHostKind::Ipv4) {
    const asio::ip::address_v4 address(host->ipv4);
    if (is_forbidden_ip(address)) {
      return error_record_with_detail(ErrorKind::BadAddressOrClient,
                                      "Refused to connect to a reserved or forbidden IP address.",
                                      fmt::format("forbidden IPv4 literal {}", address.to_string()));
    }
  } else if (host->kind == UrlHostKind::Ipv6) {
    asio::ip::address_v6::bytes_type bytes{};
    // The address comes as eight 16-bit groups and is written high byte first: a first group of
    // 0xFE80 fills bytes 0 and 1 with 0xFE and 0x80, and the last group fills bytes 14 and 15.
    for (std::size_t i = 0; i < 8; ++i) {
      bytes[2 * i] = static_cast<unsigned char>(host->ipv6[i] >> 8);
      bytes[2 * i + 1] = static_cast<unsigned char>(host->ipv6[i] & 0xFF);
    }
    const asio::ip::address_v6 address(bytes);
    if (is_forbidden_ip(address)) {
      return error_record_with_detail(
          ErrorKind::BadAddressOrClient, "Refused to connect to a reserved or forbidden IP address.",
          fmt::format("forbidden IPv6 literal {}", canonical_address_text(address)));
    }
  }
  return std::nullopt;
}

// The authority whose pin decides whether a trust failure may be a plain IPP service that is
// merely unreachable: the exchange is no submission and sends no credentials, the peer did not
// answer with TLS at all, and the port is not 443.
std::optional<std::string> plain_service_authority(const HttpError& error, const IppExchangeRequest& request,
                                                   const Url& transport) {
  // An empty result means that no pin is looked up and the failure remains a trust failure.
  if (request.is_submission || request.credentials || !error_chain_has_io_kind(error)) return std::nullopt;
  const auto host = transport.host_text();
  if (!host || host->empty()) return std::nullopt;
  // An https address without a port gives 443 here and is turned away by the next check, whereas
  // an ipps address had 631 written into its URL and goes on.
  const std::uint16_t port = transport.port_or_default().value_or(kIppDefaultPort);
  if (port == kHttpsDefaultPort) return std::nullopt;
  return format_authority(normalize_host(*host), port);
}

// `plain_without_pin`: a plain IPP service on a port that never had a pin is unreachable, not
// a trust failure.
ErrorRecord transport_failure(const HttpError& error, const IppExchangeRequest& request,
                              bool plain_without_pin) {
  std::string detail = error_chain_text(error);
  // Tested before submissions and probes are told apart, so a trust failure stops both. With
  // plain_without_pin set, it is reported below like any other transport failure.
  if (is_trust_failure(error) && !plain_without_pin) {
    return error_record_with_detail_stop(ErrorKind::ConnectOrTls, kTrustStopMessage, std::move(detail));
  }
  const bool plain_connect = is_plain_connect_failure(error);
  ErrorRecord record;
  // A submission that failed at connect is treated like a probe, as no part of the job was sent.
  // After that point the printer may hold some of it, so the user is told to check first.
  if (!request.is_submission || plain_connect) {
    record =
        error_record_with_detail(plain_connect ? ErrorKind::ConnectOrTls : ErrorKind::CapabilityOrPreflight,
                                 "Could not reach printer over IPP.", std::move(detail));
  } else {
    record = error_record_with_detail_stop(
        ErrorKind::Submission,
        "Connection interrupted while sending print job; check the printer before retrying.",
        std::move(detail));
  }
  // probe_ipp_candidates reads this flag to choose the addresses for its slower second pass.
  record.timed_out = error.is_timeout();
  return record;
}

ErrorKind exchange_kind(const IppExchangeRequest& request) {
  return request.is_submission ? ErrorKind::Submission : ErrorKind::CapabilityOrPreflight;
}

}  // namespace

Result<Url> read_ipp_printer_uri(std::string_view printer_uri) {
  const std::string_view trimmed = trim_white_space(printer_uri);
  const SchemeRule* rule = nullptr;
  for (const SchemeRule& candidate : kSchemeRules) {
    if (starts_with_ascii_ci(trimmed, candidate.prefix)) {
      rule = &candidate;
      break;
    }
  }
  if (rule == nullptr) {
    return fail(invalid_address(fmt::format("unsupported IPP scheme in {}", redact_uri_userinfo(trimmed))));
  }
  const auto invalid_url = [](UrlError error) {
    return invalid_address(fmt::format("invalid IPP URL: {}", url_error_text(error)));
  };
  auto url = Url::parse(trimmed);
  if (!url) return fail(invalid_url(url.error()));
  if (rule->ipp_default_port) {
    // The URI is read once, as written: its authority (user information, host, port) is what
    // the ipp reading finds, which is also how the URI is shown, stored and pinned. The
    // transport is made from those parts, so the http rules (where "\" ends the authority)
    // can never pick another host.
    const auto& host = url->host();
    if (!host || host->kind == UrlHostKind::Empty) return fail(invalid_url(UrlError::MissingHost));
    std::string host_text = host->text;
    // A name the ipp reading left opaque is parsed again as a domain, so one that is not valid as
    // such fails here and never gets into the transport URL.
    if (host->kind == UrlHostKind::Opaque) {
      auto domain = parse_url_host(host->text, false);
      if (!domain) return fail(invalid_url(domain.error()));
      host_text = domain->text;
    }
    std::string path = url->path();
    // The http rules read "\" as "/", which would turn "/a\b" into the two segments "/a/b"; "%5C"
    // keeps it one. The inserted text holds no backslash, so the search moves on and ends.
    for (std::size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at)) {
      path.replace(at, 1, "%5C");
    }
    // The port is always written out. Left off, an ipps address would be dialled on 443 and an ipp
    // address on 80 instead of 631.
    std::string text = fmt::format("{}://{}:{}{}", rule->transport, host_text,
                                   url->port().value_or(kIppDefaultPort), path.empty() ? "/" : path);
    if (url->query()) text += "?" + *url->query();
    if (url->fragment()) text += "#" + *url->fragment();
    auto transport = Url::parse(text);
    if (!transport) return fail(invalid_url(transport.error()));
    url = std::move(transport);
  }
  // Runs on the finished transport URL, because that is the host the client will dial.
  if (auto refused = forbidden_literal(*url)) return fail(std::move(*refused));
  // Credentials inside the address are dropped; the ones sent come from the request's own
  // credentials field.
  url->clear_username();
  url->remove_password();
  if (url->port() == 0) {
    return fail(error_record_new(ErrorKind::BadAddressOrClient, "Printer port must be between 1 and 65535.",
                                 "IPP port 0"));
  }
  return std::move(*url);
}

Result<std::string> validate_ipp_printer_uri(std::string_view printer_uri) {
  auto transport = read_ipp_printer_uri(printer_uri);
  if (!transport) return fail(std::move(transport.error()));
  return transport->href();
}

// The address is checked and supplies the port for the TLS setup, but the client is not tied to
// its host: send_ipp_request dials the address in each request. verify_only is true for probe
// clients and affects nothing here but the TLS setup.
Result<IppHttpClient> build_ipp_http_client(std::string_view printer_uri, std::chrono::nanoseconds timeout,
                                            bool verify_only) {
  auto transport = read_ipp_printer_uri(printer_uri);
  if (!transport) return fail(std::move(transport.error()));
  const std::uint16_t tls_port = transport->port_or_default().value_or(kHttpsDefaultPort);
  HttpClientOptions options;
  // Connecting gets the smaller of the two limits, so a long request time-out does not mean an
  // equally long wait for a host that does not answer.
  options.connect_timeout = std::min<std::chrono::nanoseconds>(timeout, kIppMaxConnectTimeout);
  options.request_timeout = timeout;
  options.resolver = std::make_shared<GuardedResolver>();
  // Without the pinning configuration the client fails closed: the library's default TLS would
  // judge printers by certificate authorities instead of their pins.
  options.tls = build_tofu_tls_config(tls_port, std::nullopt, verify_only);
  if (!options.tls) {
    return fail(error_record_new(ErrorKind::BadAddressOrClient, "Could not initialize network client.",
                                 "pinning TLS configuration could not be built"));
  }
  return IppHttpClient(
      std::make_unique<IppHttpClient::Impl>(IppHttpClient::Impl{HttpClient(std::move(options))}));
}

Result<IppHttpClient> new_ipp_http_client(std::string_view printer_uri, std::chrono::nanoseconds timeout) {
  return build_ipp_http_client(printer_uri, timeout, false);
}

Result<IppHttpClient> new_ipp_probe_client(std::string_view printer_uri, std::chrono::nanoseconds timeout) {
  return build_ipp_http_client(printer_uri, timeout, true);
}

// The client is held by reference across suspensions and must outlive the awaitable. The request
// is taken by value and lives in the coroutine.
asio::awaitable<Result<IppReply>> send_ipp_request(IppHttpClient& client, IppExchangeRequest request) {
  auto read = read_ipp_printer_uri(request.printer_uri);
  if (!read) co_return fail(std::move(read.error()));
  const Url transport = std::move(*read);

  HttpRequest http;
  http.method = "POST";
  http.url = transport;
  http.headers.push_back(HttpHeader{"Content-Type", "application/ipp", false});
  // Only the encoded bytes are moved out. The submission flag and the credentials are read again
  // after the send, so the request must not be moved as a whole.
  http.body = std::move(request.request);
  // In IPP the document data follows the encoded attributes in the same HTTP body.
  if (request.document) http.body_tail = *request.document;
  if (request.credentials) {
    http.basic_user = request.credentials->user;
    http.basic_password = request.credentials->password;
  }

  // Taken before the send, so that a pin lookup after a failure gets only the time left: with a 10
  // s limit and a failure after 8 s, about 2 s.
  const auto deadline = deadline_after(client.impl().http.options().request_timeout);
  auto sent = co_await client.impl().http.send(std::move(http));
  if (!sent) {
    bool plain_without_pin = false;
    if (is_trust_failure(sent.error())) {
      if (auto authority = plain_service_authority(sent.error(), request, transport)) {
        // No answer by the exchange's own deadline counts as pinned.
        const auto pinned = co_await find_registered_pin_off_io(std::move(*authority), deadline);
        // The lookup can say pinned, not pinned or nothing at all; only a definite "not pinned"
        // lifts the trust stop.
        plain_without_pin = pinned.has_value() && !*pinned;
      }
    }
    co_return fail(transport_failure(sent.error(), request, plain_without_pin));
  }
  HttpReply& reply = *sent;
  const unsigned status = reply.status();
  const ErrorKind kind = exchange_kind(request);
  // Handled before the other statuses because it is no stop record even for a submission: the
  // caller can see http_status 401 and try again with credentials.
  if (status == 401) {
    ErrorRecord record = error_record_with_detail(kind, "Printer requires authentication (HTTP 401).",
                                                  fmt::format("IPP HTTP 401 from {}", transport.href()));
    record.http_status = 401;
    co_return fail(std::move(record));
  }
  if (status < 200 || status > 299) {
    ErrorRecord record = request.is_submission
                             ? error_record_with_detail_stop(
                                   ErrorKind::Submission,
                                   fmt::format("Printer returned HTTP {} while receiving the job.", status),
                                   fmt::format("IPP HTTP {}", status))
                             : error_record_with_detail(ErrorKind::CapabilityOrPreflight,
                                                        fmt::format("Printer returned HTTP {}.", status),
                                                        fmt::format("IPP HTTP {}", status));
    // The field has 16 bits, so a larger status is capped at 65535; a bare cast would wrap 65936
    // to 400.
    record.http_status = static_cast<std::uint16_t>(status > 0xFFFF ? 0xFFFF : status);
    co_return fail(std::move(record));
  }

  auto body = co_await reply.read_body(kIppReplyLimitBytes);
  if (!body) {
    // An oversized reply is a stop record for probes as well; kind changes only its label.
    if (body.error().stage == HttpStage::BodyLimit) {
      co_return fail(
          error_record_new_stop(kind, "Printer response exceeded safe size limit.", "IPP response > 4 MiB"));
    }
    co_return fail(
        request.is_submission
            ? error_record_with_detail_stop(ErrorKind::Submission,
                                            "Interrupted reading printer response after submission.",
                                            body.error().text())
            : error_record_with_detail(ErrorKind::CapabilityOrPreflight,
                                       "Interrupted reading printer response.", body.error().text()));
  }
  // Success means that the bytes could be decoded. The IPP status inside the reply is not examined
  // here and is left to the caller.
  auto decoded = read_ipp_reply(*body);
  if (!decoded) {
    std::string detail = fmt::format("IPP decode error: {}", decoded.error());
    co_return fail(
        request.is_submission
            ? error_record_with_detail_stop(ErrorKind::Submission,
                                            "Printer sent an unreadable reply after receiving the job.",
                                            std::move(detail))
            : error_record_with_detail(ErrorKind::CapabilityOrPreflight,
                                       "Printer did not return a valid IPP response.", std::move(detail)));
  }
  co_return std::move(*decoded);
}

// The coroutine uses this session's client_, so the session must stay alive until the send has
// finished.
asio::awaitable<Result<IppReply>> HttpIppSession::send(IppExchangeRequest request) {
  co_return co_await send_ipp_request(client_, std::move(request));
}

asio::awaitable<void> HttpIppSession::pause(std::chrono::milliseconds delay) { co_await sleep_for(delay); }

}  // namespace tolv
