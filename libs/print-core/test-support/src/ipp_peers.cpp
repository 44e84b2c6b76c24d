/*
 * Adapts the scripted HTTP server to IPP tests on the loopback address. Each request is converted
 * to a simpler form with lower-case header names, passed to the test's handler, and the handler's
 * answer is sent back as application/ipp. Connections are not kept, so each request arrives on its
 * own.
 */
#include "tolv_test/ipp_peers.hpp"

#include "tolv_test/ipp_messages.hpp"

namespace tolv_test {
using namespace std::chrono_literals;

namespace {

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

// Does not throw when the server cannot start, for example on a port in use: `server_` stays null
// and received() returns nothing.
IppResponder::IppResponder(int port, Handler handler) {
  try {
    server_ = std::make_unique<ScriptedHttpServer>(HttpServerOptions{
        .address = "127.0.0.1", .port = static_cast<std::uint16_t>(port), .keep_alive = false});
  } catch (const std::exception&) {
    return;  // listening() tells
  }
  // Runs on the server's worker threads, so a handler that changes shared state needs its own
  // locking.
  server_->set_handler([handler = std::move(handler)](const HttpRequest& request, std::size_t index) {
    ReceivedHttpRequest received{request.method, request.target, {}, request.body};
    // If a header is repeated, the last value wins.
    for (const auto& [name, value] : request.headers) received.headers[lower(name)] = value;
    const ScriptedHttpReply scripted = handler(received, index);
    HttpReply reply;
    reply.status = scripted.status;
    reply.headers = {{"Content-Type", "application/ipp"}};
    reply.body = scripted.body;
    reply.announced_length = scripted.announced_length;
    reply.drop_connection = scripted.hang_up;
    return reply;
  });
}

// Picks the reply by request index and repeats the last: with two replies, requests 0, 1 and 2 get
// replies 0, 1 and 1. An empty list answers 500.
IppResponder::IppResponder(int port, std::vector<ScriptedHttpReply> replies)
    : IppResponder(port, [replies = std::move(replies)](const ReceivedHttpRequest&, std::size_t index) {
        return replies.empty() ? ScriptedHttpReply{500, "", std::nullopt, false}
                               : replies[index < replies.size() ? index : replies.size() - 1];
      }) {}

IppResponder::~IppResponder() = default;

std::vector<ReceivedHttpRequest> IppResponder::received() const {
  std::vector<ReceivedHttpRequest> out;
  if (server_ == nullptr) return out;
  for (const auto& request : server_->requests()) {
    ReceivedHttpRequest received{request.method, request.target, {}, request.body};
    for (const auto& [name, value] : request.headers) received.headers[lower(name)] = value;
    out.push_back(std::move(received));
  }
  return out;
}

// The IPP status travels in the body while HTTP stays at 200, so an IPP error such as 0x0400 still
// arrives as a successful HTTP reply.
ScriptedHttpReply ipp_http_reply(std::uint16_t status, std::optional<int> job_id,
                                 std::optional<std::string> job_uri) {
  tolv::IppMessage reply = ipp_reply(status);
  if (job_id || job_uri) add_job_identifiers(reply.get(), job_id, std::move(job_uri));
  return ScriptedHttpReply{200, encode_ipp(reply.get()), std::nullopt, false};
}

}  // namespace tolv_test
