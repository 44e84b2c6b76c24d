// An IPP conversation with one printer endpoint as the job operations see it: exchanges,
// pauses and the clock. The real session runs over an IppHttpClient; tests script one.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "print_core/ipp_client/http_exchange.hpp"

namespace tolv {

class IppSession {
 public:
  virtual ~IppSession() = default;
  virtual boost::asio::awaitable<Result<IppReply>> send(IppExchangeRequest request) = 0;
  virtual boost::asio::awaitable<void> pause(std::chrono::milliseconds delay) = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;
};

// Sends through `client`, pauses on the executor's timers, reads the steady clock.
class HttpIppSession final : public IppSession {
 public:
  explicit HttpIppSession(IppHttpClient& client) : client_(client) {}
  boost::asio::awaitable<Result<IppReply>> send(IppExchangeRequest request) override;
  boost::asio::awaitable<void> pause(std::chrono::milliseconds delay) override;
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }

 private:
  IppHttpClient& client_;
};

}  // namespace tolv
