// IPP peers for lab tests: IppResponder answers IPP over the scripted HTTP server
// (http_peer.hpp) for the cases no real printer produces on demand (busy replies, HTTP errors,
// odd statuses, oversized or broken replies); the real ippeveprinter is IppEvePrinter in
// print_peers.hpp. Both must run inside the private lab (TOLV_ENTER_LAB).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tolv_test/http_peer.hpp"
#include "tolv_test/lab.hpp"
#include "tolv_test/print_peers.hpp"

namespace tolv_test {

// What the responder received in one HTTP request.
struct ReceivedHttpRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// What it sends back.
struct ScriptedHttpReply {
  int status = 200;
  std::string body;
  // Content-Length to announce; when larger than the body the connection closes early.
  std::optional<std::size_t> announced_length;
  // Close the connection after reading the request, without any reply.
  bool hang_up = false;
};

class IppResponder {
 public:
  using Handler = std::function<ScriptedHttpReply(const ReceivedHttpRequest&, std::size_t index)>;

  // Listens on 127.0.0.1:port and answers each request with the handler's reply, one request
  // per connection.
  IppResponder(int port, Handler handler);
  // Answers the n-th request with the n-th reply (the last one repeats).
  IppResponder(int port, std::vector<ScriptedHttpReply> replies);
  ~IppResponder();
  IppResponder(const IppResponder&) = delete;
  IppResponder& operator=(const IppResponder&) = delete;

  bool listening() const { return server_ != nullptr; }
  std::vector<ReceivedHttpRequest> received() const;
  // The server underneath, for its waits (wait_for_requests) and connection counts.
  ScriptedHttpServer* server() const { return server_.get(); }

 private:
  std::unique_ptr<ScriptedHttpServer> server_;
};

// An IPP reply to an HTTP 200 (encoded with libcups), for the responder's scripts.
ScriptedHttpReply ipp_http_reply(std::uint16_t status, std::optional<int> job_id = std::nullopt,
                                 std::optional<std::string> job_uri = std::nullopt);

}  // namespace tolv_test
