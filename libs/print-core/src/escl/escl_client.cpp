#include "print_core/escl/escl_client.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "escl/address_port.hpp"
#include "print_core/tofu/address_guard.hpp"
#include "print_core/tofu/tls_errors.hpp"
#include "print_core/tofu/verifiers.hpp"
#include "print_core/uri/uri_userinfo.hpp"
#include "print_core/uri/url.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kMaxConnectTimeout = 5s;

EsclTransportError transport_error(const HttpError& error) {
  return EsclTransportError{error_chain_text(error), is_trust_failure(error),
                            is_plain_connect_failure(error)};
}

class HttpClientEscl final : public EsclHttp {
 public:
  explicit HttpClientEscl(HttpClient client) : client_(std::move(client)) {}

  Awaitable<Result<EsclHttpReply, EsclTransportError>> send(EsclHttpRequest request) override {
    auto url = Url::parse(request.url);
    if (!url) {
      co_return fail(
          EsclTransportError{fmt::format("builder error for url ({}): {}", redact_uri_userinfo(request.url),
                                         url_error_text(url.error())),
                             false, false});
    }
    HttpRequest http;
    http.method = std::move(request.method);
    http.url = std::move(*url);
    for (auto& [name, value] : request.headers)
      http.headers.push_back(HttpHeader{std::move(name), std::move(value)});
    http.body = std::move(request.body);

    const HttpClient* client = &client_;
    std::optional<HttpClient> bounded;
    if (request.timeout) {
      HttpClientOptions options = client_.options();
      options.request_timeout = *request.timeout;
      options.connect_timeout = std::min<std::chrono::nanoseconds>(options.connect_timeout, *request.timeout);
      bounded.emplace(std::move(options));
      client = &*bounded;
    }
    auto reply = co_await client->send(std::move(http));
    if (!reply) co_return fail(transport_error(reply.error()));

    EsclHttpReply out;
    out.status = static_cast<std::uint16_t>(std::min(reply->status(), 999u));
    out.location = reply->head().header("Location");
    out.content_type = reply->head().header("Content-Type");
    if (out.status >= 200 && out.status <= 299 && request.body_limit) {
      out.body = co_await read_body_to_vec(*reply, static_cast<std::size_t>(*request.body_limit));
    }
    co_return out;
  }

 private:
  HttpClient client_;
};

}  // namespace

Result<HttpClient> build_escl_client(std::string_view address, std::chrono::milliseconds timeout,
                                     bool verify_only) {
  HttpClientOptions options;
  options.request_timeout = timeout;
  options.connect_timeout = std::min(timeout, kMaxConnectTimeout);
  options.resolver = std::make_shared<GuardedResolver>();
  // Without the pinning configuration the client fails closed: the library's default TLS would
  // judge scanners by certificate authorities instead of their pins.
  options.tls = build_tofu_tls_config(escl_detail::tls_port_of(address), std::nullopt, verify_only);
  if (!options.tls) {
    return fail(error_record_new(ErrorKind::BadAddressOrClient, "Could not initialize network client.",
                                 "pinning TLS configuration could not be built"));
  }
  return HttpClient(std::move(options));
}

Result<HttpClient> build_escl_scan_client(std::string_view address, std::chrono::milliseconds timeout) {
  return build_escl_client(address, timeout, false);
}

Result<HttpClient> build_escl_probe_client(std::string_view address, std::chrono::milliseconds timeout) {
  return build_escl_client(address, timeout, true);
}

void apply_airscan_headers(HttpRequest& request, EsclProfile profile) {
  if (profile != EsclProfile::AirScan) return;
  for (const auto& [name, value] : kAirScanHeaders) {
    request.headers.push_back(HttpHeader{std::string(name), std::string(value)});
  }
}

Awaitable<Result<std::vector<std::uint8_t>, std::string>> read_body_to_vec(HttpReply& reply,
                                                                           std::size_t limit) {
  auto body = co_await reply.read_body(limit);
  if (!body) {
    // The cap is this reader's own refusal; the client's wrapping adds nothing to it.
    if (body.error().stage == HttpStage::BodyLimit) {
      co_return fail("response exceeded " + std::to_string(limit) + " byte limit");
    }
    co_return fail(error_chain_text(body.error()));
  }
  co_return std::vector<std::uint8_t>(body->begin(), body->end());
}

std::unique_ptr<EsclHttp> make_escl_http(HttpClient client) {
  return std::make_unique<HttpClientEscl>(std::move(client));
}

}  // namespace tolv
