// The name resolver an HTTP client uses to find the addresses of a named host.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>
#include <vector>

#include "print_core/net/runtime.hpp"
#include "print_core/util/io_error.hpp"

namespace tolv {

class NameResolver {
 public:
  virtual ~NameResolver() = default;
  // The addresses of `host` (a name or an address literal), each with port 0, in lookup order.
  // The caller's `deadline` bounds the lookup (nullopt: no bound); running out of time fails
  // with kind TimedOut. Called concurrently by all connections of a client.
  virtual Awaitable<IoResult<std::vector<boost::asio::ip::tcp::endpoint>>> resolve(
      std::string host, std::optional<SteadyTime> deadline) const = 0;
};

}  // namespace tolv
