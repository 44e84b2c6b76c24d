#include "print_core/tofu/guarded_connect.hpp"

#include "print_core/tofu/address_guard.hpp"

namespace tolv {

namespace asio = boost::asio;
using asio::ip::tcp;

Awaitable<IoResult<std::vector<tcp::endpoint>>> resolve_refusing_metadata(std::string,
                                                                          std::optional<SteadyTime>) {
  co_return fail(IoError{IoErrorKind::Other, "not implemented yet"});
}

Awaitable<IoResult<std::vector<tcp::endpoint>>> GuardedResolver::resolve(
    std::string host, std::optional<SteadyTime> deadline) const {
  co_return co_await resolve_refusing_metadata(std::move(host), deadline);
}

Awaitable<IoResult<std::vector<tcp::endpoint>>> resolve_guarded(std::string, std::uint16_t,
                                                                std::chrono::nanoseconds) {
  co_return fail(IoError{IoErrorKind::Other, "not implemented yet"});
}

Awaitable<IoResult<tcp::socket>> connect_with_deadline(std::string, std::uint16_t, std::chrono::nanoseconds) {
  co_return fail(IoError{IoErrorKind::Other, "not implemented yet"});
}

Awaitable<bool> probe_connect_with_deadline(std::string host, std::uint16_t port,
                                            std::chrono::nanoseconds limit) {
  auto socket = co_await connect_with_deadline(std::move(host), port, limit);
  co_return socket.has_value();
}

}  // namespace tolv
