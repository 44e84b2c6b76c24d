// A scanner held in memory for the eSCL exchanges: scripted replies per method and path, a
// log of every request, on the shared virtual clock that sleeps without waiting.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "print_core/escl/escl_http.hpp"
#include "tolv_test/virtual_clock.hpp"

namespace escl_test {

using namespace std::chrono_literals;

using VirtualClock = tolv_test::VirtualClock;

// One scripted answer: an HTTP reply or a failure without reply.
struct Answer {
  std::uint16_t status = 200;
  std::optional<std::string> location;
  std::optional<std::string> content_type;
  std::string body;
  std::optional<std::uint64_t> body_size;  // a body this long, never built (for the caps)
  // When set, this takes precedence: send returns the error and ignores the status, headers and
  // body.
  std::optional<tolv::EsclTransportError> transport_error;
  std::chrono::milliseconds takes{0};  // virtual time the exchange lasts
};

// Designated initializers must follow the order in which Answer declares its members; the members
// left out keep their defaults.
inline Answer reply(std::uint16_t status) { return Answer{.status = status}; }
inline Answer page(std::string body, std::optional<std::string> type = "image/jpeg") {
  return Answer{.status = 200, .content_type = std::move(type), .body = std::move(body)};
}
inline Answer created(std::string location) { return Answer{.status = 201, .location = std::move(location)}; }
inline Answer xml(std::string body) {
  return Answer{.status = 200, .content_type = "text/xml", .body = std::move(body)};
}
inline Answer broken(std::string text, bool trust = false, bool connect = false) {
  return Answer{.transport_error = tolv::EsclTransportError{std::move(text), trust, connect}};
}

// The short namespace names are enough because the status reader goes by element names without
// their prefixes.
inline std::string status_xml(const std::string& state, const std::string& adf = "ScannerAdfLoaded") {
  return "<?xml version=\"1.0\"?><scan:ScannerStatus xmlns:scan=\"urn:s\" xmlns:pwg=\"urn:p\"><pwg:State>" +
         state + "</pwg:State><scan:AdfState>" + adf + "</scan:AdfState></scan:ScannerStatus>";
}

class ScriptedScanner final : public tolv::EsclHttp {
 public:
  // Keeps a reference to the clock, so the clock must outlive the scanner.
  explicit ScriptedScanner(VirtualClock& clock) : clock_(clock) {}

  // Answers for "METHOD path" in order; the last one repeats.
  ScriptedScanner& on(const std::string& method, const std::string& path, std::vector<Answer> answers) {
    auto& queue = script_[method + " " + path];
    // Replaces whatever was scripted for this method and path before, so a test can override a
    // default answer.
    queue.assign(answers.begin(), answers.end());
    return *this;
  }

  boost::asio::awaitable<tolv::Result<tolv::EsclHttpReply, tolv::EsclTransportError>> send(
      tolv::EsclHttpRequest request) override {
    // Recorded before an answer is chosen, so exchanges that end in a transport error or an
    // unscripted 404 appear in both logs as well.
    requests.push_back(request);
    const std::string key = request.method + " " + path_of(request.url);
    log.push_back(key);
    Answer answer = reply(404);
    if (auto it = script_.find(key); it != script_.end() && !it->second.empty()) {
      answer = it->second.front();
      // The last answer is never removed. With {A, B} the first call gets A and all later ones get
      // B.
      if (it->second.size() > 1) it->second.pop_front();
    }
    // Time passes before the error check, so a failed exchange uses up the caller's deadline just
    // as a successful one does.
    clock_.advance(answer.takes);
    if (answer.transport_error) co_return tolv::fail(*answer.transport_error);
    tolv::EsclHttpReply out;
    out.status = answer.status;
    out.location = answer.location;
    out.content_type = answer.content_type;
    // A body is delivered only for a 2xx status when the request set a limit; otherwise the reply
    // keeps its default body.
    if (answer.status >= 200 && answer.status <= 299 && request.body_limit) {
      const std::uint64_t size = answer.body_size.value_or(answer.body.size());
      // Exceeding the limit fails only the body. The exchange still succeeds, and the caller gets
      // the status and headers.
      if (size > *request.body_limit) {
        out.body = tolv::fail("response exceeded " + std::to_string(*request.body_limit) + " byte limit");
      } else {
        out.body = std::vector<std::uint8_t>(answer.body.begin(), answer.body.end());
      }
    }
    co_return out;
  }

  static std::string path_of(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return slash == std::string::npos ? "/" : url.substr(slash);
  }

  std::vector<std::string> log;
  std::vector<tolv::EsclHttpRequest> requests;

 private:
  VirtualClock& clock_;
  std::map<std::string, std::deque<Answer>> script_;
};

// Runs one coroutine to its end on a private context.
template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context context;
  auto future = boost::asio::co_spawn(context, std::move(task), boost::asio::use_future);
  context.run();
  // The context has run out of work by now, so the result is ready; an exception thrown in the
  // coroutine is rethrown here.
  return future.get();
}

}  // namespace escl_test
