#include "print_core/net/http_client.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <functional>

#include "print_core/net/io_watchdog.hpp"
#include "print_core/net/tls_session.hpp"
#include "print_core/tofu/address_guard.hpp"
#include "print_core/uri/uri_userinfo.hpp"

namespace tolv {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr std::size_t kHeaderLimitBytes = 64 * 1024;
constexpr std::size_t kChunkBytes = 64 * 1024;

struct ParsedUrl {
  bool https = false;
  std::string host;  // an IPv6 literal without brackets
  std::string host_header;
  std::uint16_t port = 0;
  std::string target;
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

// Absolute http(s) URLs as the protocol clients produce them (already validated and without
// user information); anything else is refused.
std::optional<ParsedUrl> parse_url(std::string_view url, std::string& why) {
  ParsedUrl out;
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) {
    why = "relative URL without a base";
    return std::nullopt;
  }
  const std::string scheme = lower(url.substr(0, scheme_end));
  if (scheme == "https") {
    out.https = true;
  } else if (scheme != "http") {
    why = "unsupported URL scheme " + scheme;
    return std::nullopt;
  }
  std::string_view rest = url.substr(scheme_end + 3);
  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view path =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) {
    why = "URL carries user information";
    return std::nullopt;
  }
  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) {
      why = "invalid IPv6 host";
      return std::nullopt;
    }
    out.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        why = "invalid authority";
        return std::nullopt;
      }
      port_text = after.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
    }
  }
  if (out.host.empty()) {
    why = "empty host";
    return std::nullopt;
  }
  out.port = out.https ? 443 : 80;
  if (!port_text.empty()) {
    unsigned value = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9' || (value = value * 10 + static_cast<unsigned>(c - '0')) > 65535) {
        why = "invalid port number";
        return std::nullopt;
      }
    }
    if (value == 0) {
      why = "invalid port number";
      return std::nullopt;
    }
    out.port = static_cast<std::uint16_t>(value);
  }
  const bool default_port = out.port == (out.https ? 443 : 80);
  const std::string bracketed = out.host.find(':') != std::string::npos ? "[" + out.host + "]" : out.host;
  out.host_header = default_port ? bracketed : bracketed + ":" + std::to_string(out.port);
  const auto fragment = path.find('#');
  path = path.substr(0, fragment);
  out.target = path.empty() ? "/" : (path.front() == '?' ? "/" + std::string(path) : std::string(path));
  return out;
}

HttpError make_error(HttpStage stage, std::string_view url, ErrorChain causes, bool timed_out = false) {
  HttpError error;
  error.stage = stage;
  error.timed_out = timed_out;
  const char* what = stage == HttpStage::ReceiveBody || stage == HttpStage::BodyLimit
                         ? "error decoding response body"
                         : (stage == HttpStage::Setup ? "builder error" : "error sending request");
  // Error texts end up in details and logs: a URL never shows its user information there.
  error.chain.push_back(
      {ErrorSource::General, std::string(what) + " for url (" + redact_uri_userinfo(url) + ")"});
  for (auto& cause : causes) {
    error.chain.push_back(std::move(cause));
  }
  return error;
}

ErrorCause io_cause(const boost::system::error_code& error) { return {ErrorSource::Io, error.message()}; }

}  // namespace

namespace detail {

struct HttpConnection {
  explicit HttpConnection(Executor on) : strand(std::move(on)), plain(strand) {}
  Executor strand;
  tcp::socket plain;
  std::unique_ptr<TlsStream> tls;
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  SteadyTime deadline = SteadyTime::max();
  std::string url;
  bool body_read = false;

  tcp::socket& socket() { return tls ? tls->next_layer() : plain; }
};

}  // namespace detail

namespace {

// The head, then the body's two parts as they are (the tail, often a whole document, is never
// copied into one buffer).
template <class Stream>
Awaitable<boost::system::error_code> write_request(Stream& stream, http::request<http::empty_body>& head,
                                                   const HttpRequest& request) {
  http::request_serializer<http::empty_body> serializer(head);
  auto [error, written] =
      co_await http::async_write_header(stream, serializer, asio::as_tuple(asio::use_awaitable));
  (void)written;
  if (error || (request.body.empty() && request.body_tail.empty())) {
    co_return error;
  }
  const std::array<asio::const_buffer, 2> parts = {asio::buffer(request.body),
                                                   asio::buffer(request.body_tail.view())};
  auto [body_error, body_written] =
      co_await asio::async_write(stream, parts, asio::as_tuple(asio::use_awaitable));
  (void)body_written;
  co_return body_error;
}

template <class Stream>
Awaitable<boost::system::error_code> read_head(Stream& stream, detail::HttpConnection& connection) {
  auto [error, read] = co_await http::async_read_header(stream, connection.buffer, connection.parser,
                                                        asio::as_tuple(asio::use_awaitable));
  (void)read;
  co_return error;
}

template <class Stream>
Awaitable<boost::system::error_code> read_some_body(Stream& stream, detail::HttpConnection& connection) {
  auto [error, read] = co_await http::async_read(stream, connection.buffer, connection.parser,
                                                 asio::as_tuple(asio::use_awaitable));
  (void)read;
  co_return error;
}

// Connects to the first address that answers within the connect deadline, each attempt getting
// an even share of the time left.
Awaitable<Result<Ok, HttpError>> connect_addresses(detail::HttpConnection& connection,
                                                   std::vector<tcp::endpoint> addresses, std::uint16_t port,
                                                   SteadyTime connect_deadline) {
  boost::system::error_code last = asio::error::host_not_found;
  bool timed_out = false;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= connect_deadline) {
      timed_out = true;
      break;
    }
    const auto budget = (connect_deadline - now) / static_cast<long>(addresses.size() - i);
    tcp::endpoint endpoint = addresses[i];
    endpoint.port(port);
    connection.plain = tcp::socket(connection.strand);
    detail::IoWatchdog watchdog(connection.strand, connection.plain);
    watchdog.arm(now + budget);
    auto [error] = co_await connection.plain.async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
    watchdog.disarm();
    if (!error) {
      co_return ok;
    }
    timed_out = watchdog.fired();
    last = error;
  }
  ErrorChain causes;
  causes.push_back({ErrorSource::Io, "tcp connect error"});
  if (timed_out) {
    causes.push_back({ErrorSource::Timeout, "connect timed out"});
  } else {
    causes.push_back(io_cause(last));
  }
  co_return fail(make_error(HttpStage::Connect, connection.url, std::move(causes), timed_out));
}

Awaitable<Result<HttpReply, HttpError>> send_on_strand(
    std::shared_ptr<const HttpClientOptions> options, HttpRequest request,
    std::unique_ptr<detail::HttpConnection> connection,
    std::function<HttpReply(HttpResponseHead, std::unique_ptr<detail::HttpConnection>)> make_reply) {
  connection->url = request.url;
  std::string why;
  const auto url = parse_url(request.url, why);
  if (!url) {
    co_return fail(make_error(HttpStage::Setup, request.url, {{ErrorSource::General, why}}));
  }
  if (url->https && !options->tls) {
    co_return fail(make_error(HttpStage::Setup, request.url,
                              {{ErrorSource::Tls, "no TLS configuration for https (fail-closed)"}}));
  }
  // No header or target may smuggle a line break into the request.
  const auto unsafe = [](std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
  };
  bool smuggling = unsafe(request.method) || request.method.empty() || unsafe(url->target) ||
                   url->target.find(' ') != std::string::npos;
  for (const auto& header : request.headers) {
    smuggling = smuggling || header.name.empty() || unsafe(header.name) || unsafe(header.value);
  }
  if (smuggling) {
    co_return fail(
        make_error(HttpStage::Setup, request.url,
                   {{ErrorSource::General, "line break, NUL or space in the request line or a header"}}));
  }
  connection->deadline = deadline_after(options->request_timeout).value_or(SteadyTime::max());
  const SteadyTime connect_deadline =
      std::min(connection->deadline, deadline_after(options->connect_timeout).value_or(SteadyTime::max()));

  // Connect: lookup through the resolver (the address guard by default), TCP, TLS.
  static const auto guarded = std::make_shared<const GuardedResolver>();
  const NameResolver& resolver = options->resolver ? *options->resolver : *guarded;
  auto addresses = co_await resolver.resolve(url->host, connect_deadline);
  if (!addresses) {
    const bool timed_out = addresses.error().kind == IoErrorKind::TimedOut;
    co_return fail(make_error(
        HttpStage::Connect, request.url,
        {{ErrorSource::Resolve, "dns error"}, {ErrorSource::Resolve, addresses.error().text}}, timed_out));
  }
  if (auto connected =
          co_await connect_addresses(*connection, std::move(*addresses), url->port, connect_deadline);
      !connected) {
    co_return fail(std::move(connected).error());
  }
  if (url->https) {
    auto stream = co_await detail::tls_client_handshake(std::move(connection->plain), *options->tls,
                                                        url->host, connect_deadline);
    if (!stream) {
      auto failure = std::move(stream).error();
      co_return fail(
          make_error(HttpStage::Connect, request.url, std::move(failure.chain), failure.timed_out));
    }
    connection->tls = std::move(*stream);
  }

  // The request: Host first, then the caller's headers in order.
  http::request<http::empty_body> message;
  const auto verb = http::string_to_verb(request.method);
  if (verb == http::verb::unknown) {
    message.method_string(request.method);
  } else {
    message.method(verb);
  }
  message.target(url->target);
  message.version(11);
  message.set(http::field::host, url->host_header);
  for (const auto& header : request.headers) {
    message.insert(header.name, header.value);
  }
  if (request.basic_user) {
    const std::string credentials = *request.basic_user + ":" + request.basic_password.value_or("");
    std::string encoded(beast::detail::base64::encoded_size(credentials.size()), '\0');
    encoded.resize(beast::detail::base64::encode(encoded.data(), credentials.data(), credentials.size()));
    message.set(http::field::authorization, "Basic " + encoded);
  }
  const std::size_t body_size = request.body.size() + request.body_tail.size();
  if (body_size > 0 || message.method() == http::verb::post || message.method() == http::verb::put ||
      message.method() == http::verb::options) {
    message.content_length(body_size);
  }

  detail::IoWatchdog watchdog(connection->strand, connection->socket());
  watchdog.arm(connection->deadline);
  const auto written = connection->tls ? co_await write_request(*connection->tls, message, request)
                                       : co_await write_request(connection->plain, message, request);
  if (written) {
    const bool timed_out = watchdog.fired();
    co_return fail(
        make_error(HttpStage::Send, request.url,
                   {timed_out ? ErrorCause{ErrorSource::Timeout, "operation timed out"} : io_cause(written)},
                   timed_out));
  }
  connection->parser.header_limit(kHeaderLimitBytes);
  connection->parser.body_limit(boost::none);
  connection->parser.skip(message.method() == http::verb::head);  // a HEAD reply has no body
  const auto head_error = connection->tls ? co_await read_head(*connection->tls, *connection)
                                          : co_await read_head(connection->plain, *connection);
  watchdog.disarm();
  if (head_error) {
    const bool timed_out = watchdog.fired();
    const bool framing = head_error.category() == http::make_error_code(http::error::bad_version).category();
    co_return fail(make_error(
        HttpStage::ReceiveHead, request.url,
        {timed_out ? ErrorCause{ErrorSource::Timeout, "operation timed out"}
                   : ErrorCause{framing ? ErrorSource::Http : ErrorSource::Io, head_error.message()}},
        timed_out));
  }
  HttpResponseHead head;
  const auto& response = connection->parser.get();
  head.status = response.result_int();
  head.reason = std::string(response.reason());
  for (const auto& field : response) {
    head.headers.push_back({std::string(field.name_string()), std::string(field.value()), false});
  }
  co_return make_reply(std::move(head), std::move(connection));
}

// co_spawn needs a default-constructible value.
Awaitable<std::optional<Result<HttpReply, HttpError>>> send_on_strand_wrapped(
    std::shared_ptr<const HttpClientOptions> options, HttpRequest request,
    std::unique_ptr<detail::HttpConnection> connection,
    std::function<HttpReply(HttpResponseHead, std::unique_ptr<detail::HttpConnection>)> make_reply) {
  co_return co_await send_on_strand(std::move(options), std::move(request), std::move(connection),
                                    std::move(make_reply));
}

Awaitable<Result<std::string, HttpError>> read_body_on_strand(detail::HttpConnection& connection,
                                                              std::size_t limit) {
  std::string body;
  if (connection.body_read) {
    co_return fail(
        make_error(HttpStage::ReceiveBody, connection.url, {{ErrorSource::General, "body already read"}}));
  }
  connection.body_read = true;
  detail::IoWatchdog watchdog(connection.strand, connection.socket());
  watchdog.arm(connection.deadline);
  std::array<char, kChunkBytes> chunk{};
  while (!connection.parser.is_done()) {
    auto& slot = connection.parser.get().body();
    slot.data = chunk.data();
    slot.size = chunk.size();
    const auto error = connection.tls ? co_await read_some_body(*connection.tls, connection)
                                      : co_await read_some_body(connection.plain, connection);
    if (error && error != http::error::need_buffer) {
      const bool timed_out = watchdog.fired();
      co_return fail(
          make_error(HttpStage::ReceiveBody, connection.url,
                     {timed_out ? ErrorCause{ErrorSource::Timeout, "operation timed out"} : io_cause(error)},
                     timed_out));
    }
    const std::size_t received = chunk.size() - connection.parser.get().body().size;
    if (body.size() + received > limit) {
      co_return fail(
          make_error(HttpStage::BodyLimit, connection.url,
                     {{ErrorSource::Http, "response exceeded " + std::to_string(limit) + " byte limit"}}));
    }
    body.append(chunk.data(), received);
  }
  watchdog.disarm();
  co_return body;
}

}  // namespace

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

Awaitable<Result<std::string, HttpError>> HttpReply::read_body(std::size_t limit) {
  if (!connection_) {
    co_return fail(make_error(HttpStage::ReceiveBody, "", {{ErrorSource::General, "no connection"}}));
  }
  co_return co_await asio::co_spawn(connection_->strand, read_body_on_strand(*connection_, limit),
                                    asio::use_awaitable);
}

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::make_shared<const HttpClientOptions>(std::move(options))) {}

Awaitable<Result<HttpReply, HttpError>> HttpClient::send(HttpRequest request) const {
  // All socket work of one request runs on a strand of its own, so that its watchdogs never
  // race the socket operations they cancel.
  const Executor strand = detail::new_task_strand(co_await asio::this_coro::executor);
  auto connection = std::make_unique<detail::HttpConnection>(strand);
  auto outcome = co_await asio::co_spawn(
      strand,
      send_on_strand_wrapped(options_, std::move(request), std::move(connection),
                             [](HttpResponseHead head, std::unique_ptr<detail::HttpConnection> c) {
                               return HttpReply(std::move(head), std::move(c));
                             }),
      asio::use_awaitable);
  co_return std::move(*outcome);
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
