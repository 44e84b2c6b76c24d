#include "print_core/net/http_client.hpp"

namespace tolv {

namespace detail {
struct HttpConnection {};
}  // namespace detail

std::string HttpError::text() const {
  std::string out;
  for (const auto& cause : chain) {
    if (!out.empty()) {
      out += ": ";
    }
    out += cause.text;
  }
  return out;
}

std::optional<std::string> HttpResponseHead::header(std::string_view name) const {
  const auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    return out;
  };
  const std::string wanted = lower(name);
  for (const auto& h : headers) {
    if (lower(h.name) == wanted) {
      return h.value;
    }
  }
  return std::nullopt;
}

HttpReply::HttpReply(HttpResponseHead head, std::unique_ptr<detail::HttpConnection> connection)
    : head_(std::move(head)), connection_(std::move(connection)) {}
HttpReply::HttpReply(HttpReply&&) noexcept = default;
HttpReply& HttpReply::operator=(HttpReply&&) noexcept = default;
HttpReply::~HttpReply() = default;

Awaitable<Result<std::string, HttpError>> HttpReply::read_body(std::size_t) {
  co_return fail(HttpError{HttpStage::ReceiveBody, false, {{ErrorSource::General, "not implemented yet"}}});
}

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::make_shared<const HttpClientOptions>(std::move(options))) {}

Awaitable<Result<HttpReply, HttpError>> HttpClient::send(HttpRequest) const {
  co_return fail(HttpError{HttpStage::Setup, false, {{ErrorSource::General, "not implemented yet"}}});
}

Awaitable<Result<HttpResponse, HttpError>> HttpClient::fetch(HttpRequest request,
                                                             std::size_t body_limit) const {
  auto reply = co_await send(std::move(request));
  if (!reply) {
    co_return fail(std::move(reply).error());
  }
  auto body = co_await reply->read_body(body_limit);
  if (!body) {
    co_return fail(std::move(body).error());
  }
  co_return HttpResponse{reply->head(), std::move(*body)};
}

}  // namespace tolv
