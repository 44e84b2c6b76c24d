// An IppSession that answers from a script and keeps what was asked: the decoded requests,
// whether a document went with them, the credentials, and the pauses (on a fake clock).
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "print_core/ipp_client/ipp_session.hpp"
#include "tolv_test/ipp_messages.hpp"
#include "tolv_test/virtual_clock.hpp"

namespace ipp_test {

template <class T>
T run_sync(boost::asio::awaitable<T> task) {
  // The context lives only for this call. run() returns once the coroutine has nothing left to do,
  // so the task finishes on the calling thread before get() is reached; get() then yields its
  // value or rethrows what it threw.
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return future.get();
}

struct SentRequest {
  std::uint16_t operation = 0;
  std::vector<tolv_test::SeenAttribute> attributes;
  std::optional<std::string> document;
  // The record does not own these bytes, so compare the pointer but do not read through it;
  // document holds a copy for content checks.
  const char* document_bytes = nullptr;  // where the shared bytes live: equal when shared, not copied
  std::optional<tolv::IppCredentials> credentials;
  bool is_submission = false;
  std::string printer_uri;

  // Gives the first value only. A missing attribute and one without values both come back as
  // nullopt.
  std::optional<std::string> value(ipp_tag_t group, std::string_view name) const {
    auto attribute = tolv_test::seen_attribute(attributes, group, name);
    if (!attribute || attribute->values.empty()) return std::nullopt;
    return attribute->values.front();
  }
};

using Answer = std::function<tolv::Result<tolv::IppReply>()>;

inline Answer reply_with(std::uint16_t status, std::function<void(ipp_t*)> fill = {}) {
  // The message is built when the answer is called, not when it is scripted, and fill adds its
  // attributes before the conversion to an IppReply. Both captures are copies because the answer
  // outlives this call.
  return [status, fill] {
    tolv::IppMessage reply = tolv_test::ipp_reply(status);
    if (fill) fill(reply.get());
    return tolv::Result<tolv::IppReply>(tolv_test::wire_reply(reply.get()));
  };
}

inline Answer job_reply(std::uint16_t status, std::optional<int> job_id,
                        std::optional<std::string> job_uri = {}) {
  return reply_with(status, [=](ipp_t* reply) { tolv_test::add_job_identifiers(reply, job_id, job_uri); });
}

inline Answer failure(tolv::ErrorRecord record) {
  return [record] { return tolv::Result<tolv::IppReply>(record); };
}

class ScriptedSession final : public tolv::IppSession {
 public:
  std::deque<Answer> script;
  std::vector<SentRequest> sent;
  tolv_test::VirtualClock clock;
  // This refers to the clock's own list, so clock must stay declared above it.
  std::vector<std::chrono::milliseconds>& pauses = clock.sleeps;
  std::chrono::milliseconds exchange_cost{0};  // fake time each exchange takes

  boost::asio::awaitable<tolv::Result<tolv::IppReply>> send(tolv::IppExchangeRequest request) override {
    SentRequest seen;
    tolv::IppMessage decoded = tolv_test::decode_ipp(request.request);
    seen.operation = static_cast<std::uint16_t>(ippGetOperation(decoded.get()));
    seen.attributes = tolv_test::seen_attributes(decoded.get());
    if (request.document) {
      seen.document = std::string(request.document->view());
      seen.document_bytes = request.document->data();
    }
    seen.credentials = request.credentials;
    seen.is_submission = request.is_submission;
    seen.printer_uri = request.printer_uri;
    // Recorded before any answer is chosen, so exchanges that fail or were never scripted still
    // show up in sent.
    sent.push_back(std::move(seen));
    clock.advance(exchange_cost);
    if (script.empty()) {
      // Fails the test but still returns an error, so the coroutine under test can end instead of
      // reading the front of an empty deque.
      ADD_FAILURE() << "unscripted exchange, operation " << sent.back().operation;
      co_return tolv::fail(tolv::error_record_new(tolv::ErrorKind::CapabilityOrPreflight, "unscripted", ""));
    }
    // Each answer serves one exchange, in script order, whatever operation was asked.
    Answer answer = std::move(script.front());
    script.pop_front();
    co_return answer();
  }

  boost::asio::awaitable<void> pause(std::chrono::milliseconds delay) override {
    co_await clock.sleep(delay);
  }

  std::chrono::steady_clock::time_point now() override { return clock.now(); }

  std::vector<std::uint16_t> operations() const {
    std::vector<std::uint16_t> out;
    for (const SentRequest& request : sent) out.push_back(request.operation);
    return out;
  }
};

}  // namespace ipp_test
