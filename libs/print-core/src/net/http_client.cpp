/*
 * Sends one HTTP/1.1 request over a connection of its own and hands back the response head,
 * leaving the body to be read later. send checks the request before any network use, then looks up
 * the host, connects, adds TLS for https, writes the request and reads the head. The connection
 * then moves into the HttpReply, whose read_body collects the body on the same strand and under
 * the same deadline; fetch does both in turn. Failures come back as an HttpError that names the
 * stage and lists its causes from the outside in.
 */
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

#include "print_core/net/connect_first.hpp"
#include "print_core/net/io_watchdog.hpp"
#include "print_core/net/tls_session.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/uri/uri_userinfo.hpp"

namespace tolv {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr std::size_t kHeaderLimitBytes = 64 * 1024;
constexpr std::size_t kChunkBytes = 64 * 1024;

// Where a request goes: the parts of its URL that the connection and the request line need.
struct Target {
  bool https = false;
  std::string host;  // an IPv6 literal without brackets
  std::uint16_t port = 0;
  std::string host_header;
  std::string path_and_query;
};

// Only absolute http(s) URLs without user information are sent.
std::optional<Target> target_of(const Url& url, std::string& why) {
  Target out;
  if (url.scheme() == "https") {
    out.https = true;
  } else if (url.scheme() != "http") {
    why = "unsupported URL scheme " + url.scheme();
    return std::nullopt;
  }
  if (url.has_credentials()) {
    why = "URL carries user information";
    return std::nullopt;
  }
  const auto& host = url.host();
  if (!host || host->text.empty() ||
      (host->kind != UrlHostKind::Domain && host->kind != UrlHostKind::Ipv4 &&
       host->kind != UrlHostKind::Ipv6)) {
    why = "empty host";
    return std::nullopt;
  }
  // The lookup and TLS take the bare address, so "[::1]" becomes "::1"; the Host header below
  // keeps the brackets.
  out.host = host->kind == UrlHostKind::Ipv6 ? host->text.substr(1, host->text.size() - 2) : host->text;
  out.port = url.port_or_default().value_or(0);
  if (out.port == 0) {
    why = "invalid port number";
    return std::nullopt;
  }
  // The port is named only if the URL itself gives one: "h:8080" for port 8080, plain "h"
  // otherwise.
  out.host_header = url.port() ? host->text + ":" + std::to_string(*url.port()) : host->text;
  out.path_and_query = url.path();
  if (out.path_and_query.empty()) {
    out.path_and_query = "/";
  }
  if (url.query()) {
    out.path_and_query += "?" + *url.query();
  }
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

// What one request needs until its body is read: made by send, filled by send_on_strand and then
// owned by the HttpReply. It sits behind a unique_ptr, so its address stays the same while it
// changes hands.
struct HttpConnection {
  explicit HttpConnection(Executor on) : strand(std::move(on)), plain(strand) {}
  Executor strand;
  tcp::socket plain;
  // Null for plain http; once set, the socket lives inside it and `plain` has been moved from.
  std::unique_ptr<TlsStream> tls;
  // Must last from head to body: reading the head may already pull in the first body bytes.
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
  // The serializer writes only the head, as the message type has an empty body. The body bytes
  // follow by hand, so the Content-Length set in send_on_strand has to match them.
  http::request_serializer<http::empty_body> serializer(head);
  auto [error, written] =
      co_await http::async_write_header(stream, serializer, asio::as_tuple(asio::use_awaitable));
  (void)written;
  if (error || (request.body.empty() && request.body_tail.empty())) {
    co_return error;
  }
  // These are views into the request, which must stay alive until the write ends; send_on_strand
  // keeps it in its frame.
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

// Returns when the message is complete, when the buffer set by read_body_on_strand is full
// (need_buffer), or on an error.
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
  for (auto& address : addresses) {
    address.port(port);
  }
  auto connected = co_await connect_first_address(std::move(addresses), connect_deadline, ConnectBudget{});
  if (connected) {
    connection.plain = std::move(*connected);
    co_return ok;
  }
  const ConnectFailure& failure = connected.error();
  // Without a single attempt there is no error code to show, so that case is reported as a timeout
  // too.
  const bool timed_out = failure.last_timed_out || failure.out_of_time || failure.attempts == 0;
  ErrorChain causes;
  causes.push_back({ErrorSource::Io, "tcp connect error"});
  if (timed_out) {
    causes.push_back({ErrorSource::Timeout, "connect timed out"});
  } else {
    causes.push_back(io_cause(failure.last_error));
  }
  co_return fail(make_error(HttpStage::Connect, connection.url, std::move(causes), timed_out));
}

// Carries a request from its checks to the response head, with its socket work on the connection's
// strand. An early return drops the connection and with it the socket.
Awaitable<Result<HttpReply, HttpError>> send_on_strand(
    std::shared_ptr<const HttpClientOptions> options, HttpRequest request,
    std::unique_ptr<detail::HttpConnection> connection,
    std::function<HttpReply(HttpResponseHead, std::unique_ptr<detail::HttpConnection>)> make_reply) {
  connection->url = request.url.href();
  const std::string url_text = connection->url;
  std::string why;
  const auto url = target_of(request.url, why);
  if (!url) {
    co_return fail(make_error(HttpStage::Setup, url_text, {{ErrorSource::General, why}}));
  }
  if (url->https && !options->tls) {
    co_return fail(make_error(HttpStage::Setup, url_text,
                              {{ErrorSource::Tls, "no TLS configuration for https (fail-closed)"}}));
  }
  // Which addresses may be contacted is the caller's policy; without one nothing is.
  if (!options->resolver) {
    co_return fail(
        make_error(HttpStage::Setup, url_text, {{ErrorSource::General, "no name resolver (fail-closed)"}}));
  }
  // No header or target may smuggle a line break into the request.
  const auto unsafe = [](std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
  };
  // A space in the target would end it early in the request line, which separates its parts by
  // spaces.
  bool smuggling = unsafe(request.method) || request.method.empty() || unsafe(url->path_and_query) ||
                   url->path_and_query.find(' ') != std::string::npos;
  for (const auto& header : request.headers) {
    smuggling = smuggling || header.name.empty() || unsafe(header.name) || unsafe(header.value);
  }
  if (smuggling) {
    co_return fail(
        make_error(HttpStage::Setup, url_text,
                   {{ErrorSource::General, "line break, NUL or space in the request line or a header"}}));
  }
  // The clock starts here and the deadline stays on the connection, so time the caller spends
  // between send and read_body counts too. A limit too large for the clock gives no deadline, held
  // as SteadyTime::max().
  connection->deadline = deadline_after(options->request_timeout).value_or(SteadyTime::max());
  // Lookup, TCP connect and TLS handshake share this one deadline, and it never exceeds that of
  // the request: with 30 s for the request and 60 s to connect, connecting ends at 30 s.
  const SteadyTime connect_deadline =
      std::min(connection->deadline, deadline_after(options->connect_timeout).value_or(SteadyTime::max()));

  // Connect: lookup through the caller's resolver, TCP, TLS.
  auto addresses = co_await options->resolver->resolve(url->host, connect_deadline);
  if (!addresses) {
    const bool timed_out = addresses.error().kind == IoErrorKind::TimedOut;
    co_return fail(make_error(
        HttpStage::Connect, url_text,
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
      co_return fail(make_error(HttpStage::Connect, url_text, std::move(failure.chain), failure.timed_out));
    }
    connection->tls = std::move(*stream);
  }

  // The request: Host first, then the caller's headers in order.
  http::request<http::empty_body> message;
  const auto verb = http::string_to_verb(request.method);
  // Beast's method() throws for verb::unknown, so other methods are set as text.
  if (verb == http::verb::unknown) {
    message.method_string(request.method);
  } else {
    message.method(verb);
  }
  message.target(url->path_and_query);
  message.version(11);
  message.set(http::field::host, url->host_header);
  for (const auto& header : request.headers) {
    message.insert(header.name, header.value);
  }
  if (request.basic_user) {
    const std::string credentials = *request.basic_user + ":" + request.basic_password.value_or("");
    std::string encoded(beast::detail::base64::encoded_size(credentials.size()), '\0');
    // encode returns the length it wrote: "a:b" is 3 bytes and becomes the 4 characters "YTpi".
    // The encoded text cannot hold a line break, which matters as the check above does not look at
    // the credentials.
    encoded.resize(beast::detail::base64::encode(encoded.data(), credentials.data(), credentials.size()));
    message.set(http::field::authorization, "Basic " + encoded);
  }
  const std::size_t body_size = request.body.size() + request.body_tail.size();
  // POST, PUT and OPTIONS state a length of 0 even without a body; a GET without one gets no
  // Content-Length here.
  if (body_size > 0 || message.method() == http::verb::post || message.method() == http::verb::put ||
      message.method() == http::verb::options) {
    message.content_length(body_size);
  }

  // Created after the handshake, because socket() gives the TLS stream's inner socket only once
  // tls is set.
  detail::IoWatchdog watchdog(connection->strand, connection->socket());
  watchdog.arm(connection->deadline);
  const auto written = connection->tls ? co_await write_request(*connection->tls, message, request)
                                       : co_await write_request(connection->plain, message, request);
  if (written) {
    // A watchdog that fires makes the pending operation fail, so fired() decides whether the error
    // is told as a timeout.
    const bool timed_out = watchdog.fired();
    co_return fail(
        make_error(HttpStage::Send, url_text,
                   {timed_out ? ErrorCause{ErrorSource::Timeout, "operation timed out"} : io_cause(written)},
                   timed_out));
  }
  connection->parser.header_limit(kHeaderLimitBytes);
  // The parser's own limit is off; read_body_on_strand enforces the caller's limit instead.
  connection->parser.body_limit(boost::none);
  // Without this the parser would wait for the bytes a Content-Length announces.
  connection->parser.skip(message.method() == http::verb::head);  // a HEAD reply has no body
  const auto head_error = connection->tls ? co_await read_head(*connection->tls, *connection)
                                          : co_await read_head(connection->plain, *connection);
  // Time between head and body is not watched: no operation is pending, and read_body_on_strand
  // arms a new watchdog with the same deadline.
  watchdog.disarm();
  if (head_error) {
    const bool timed_out = watchdog.fired();
    // Beast's parser errors, such as a bad version, have a category of their own; other errors,
    // such as a reset, come from the socket or TLS.
    const bool framing = head_error.category() == http::make_error_code(http::error::bad_version).category();
    co_return fail(make_error(
        HttpStage::ReceiveHead, url_text,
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
  // Set before the first read, so that after a failure halfway a second call is refused rather
  // than starting in the middle.
  connection.body_read = true;
  detail::IoWatchdog watchdog(connection.strand, connection.socket());
  watchdog.arm(connection.deadline);
  std::array<char, kChunkBytes> chunk{};
  while (!connection.parser.is_done()) {
    // The parser moves data and shrinks size as it fills the buffer, so both are reset for each
    // round.
    auto& slot = connection.parser.get().body();
    slot.data = chunk.data();
    slot.size = chunk.size();
    const auto error = connection.tls ? co_await read_some_body(*connection.tls, connection)
                                      : co_await read_some_body(connection.plain, connection);
    // need_buffer only says that the chunk is full; more body may follow.
    if (error && error != http::error::need_buffer) {
      const bool timed_out = watchdog.fired();
      co_return fail(
          make_error(HttpStage::ReceiveBody, connection.url,
                     {timed_out ? ErrorCause{ErrorSource::Timeout, "operation timed out"} : io_cause(error)},
                     timed_out));
    }
    // size now holds the room left over: with 65000 left, 65536 - 65000 = 536 bytes were received.
    const std::size_t received = chunk.size() - connection.parser.get().body().size;
    // Checked before appending, so the body never grows past the limit; a reply of exactly that
    // size passes. With a limit of 10 and 8 bytes held, 3 more fail and 2 more fit.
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

// Compares names without regard to ASCII case and returns the first match; later headers of the
// same name are seen only in `headers`.
std::optional<std::string> HttpResponseHead::header(std::string_view name) const {
  const std::string wanted = ascii_lowercase(name);
  for (const auto& h : headers) {
    if (ascii_lowercase(h.name) == wanted) {
      return h.value;
    }
  }
  return std::nullopt;
}

HttpReply::HttpReply(HttpResponseHead head, std::unique_ptr<detail::HttpConnection> connection)
    : head_(std::move(head)), connection_(std::move(connection)) {}
// Defined here and not in the class, since destroying the unique_ptr needs HttpConnection to be a
// complete type, as it is here.
HttpReply::HttpReply(HttpReply&&) noexcept = default;
HttpReply& HttpReply::operator=(HttpReply&&) noexcept = default;
HttpReply::~HttpReply() = default;

Awaitable<Result<std::string, HttpError>> HttpReply::read_body(std::size_t limit) {
  if (!connection_) {
    co_return fail(make_error(HttpStage::ReceiveBody, "", {{ErrorSource::General, "no connection"}}));
  }
  // The coroutine works on the connection by reference, so the reply must stay alive until the
  // read ends.
  co_return co_await asio::co_spawn(connection_->strand, read_body_on_strand(*connection_, limit),
                                    asio::use_awaitable);
}

// Options are shared with each request through a shared_ptr, so one on its way keeps them alive
// without the client.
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
  // The optional is there only for co_spawn and holds a value whenever the await returns; an
  // exception passes through the await instead.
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
