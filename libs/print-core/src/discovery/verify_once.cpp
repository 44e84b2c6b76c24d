#include "print_core/discovery/verify_once.hpp"

#include <map>
#include <memory>
#include <mutex>

#include "print_core/discovery/known_hosts.hpp"
#include "print_core/net/semaphore.hpp"

namespace tolv {
namespace {

// One host's verification: its routes, and a permit once they are final.
struct Verification {
  AsyncSemaphore done{0};
  std::vector<DeviceRoute> routes;
};

struct Verifications {
  explicit Verifications(HostVerifier run) : verifier(std::move(run)) {}
  HostVerifier verifier;
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Verification>> by_key;
};

// Hands the permit out however the first verification ends, so no later call waits for ever.
class Finished {
 public:
  explicit Finished(std::shared_ptr<Verification> verification) : verification_(std::move(verification)) {}
  Finished(const Finished&) = delete;
  Finished& operator=(const Finished&) = delete;
  ~Finished() { verification_->done.add_permits(1); }

 private:
  std::shared_ptr<Verification> verification_;
};

Awaitable<std::vector<DeviceRoute>> verify_once(std::shared_ptr<Verifications> all, std::string host,
                                                std::chrono::nanoseconds connect_timeout,
                                                std::chrono::nanoseconds probe_timeout) {
  std::shared_ptr<Verification> verification;
  bool first = false;
  {
    std::lock_guard lock(all->mutex);
    auto& slot = all->by_key[host_key(host)];
    first = slot == nullptr;
    if (first) slot = std::make_shared<Verification>();
    verification = slot;
  }
  if (!first) {
    // Bounded by the first verification's own time-outs. The permit goes back for the next
    // caller when this one has copied the routes.
    const AsyncSemaphore::Permit permit = co_await verification->done.acquire();
    co_return verification->routes;
  }
  const Finished finished(verification);
  auto ladder = all->verifier(std::move(host), connect_timeout, probe_timeout);
  verification->routes = co_await std::move(ladder);
  co_return verification->routes;
}

}  // namespace

HostVerifier verify_each_host_once(HostVerifier verifier) {
  auto all = std::make_shared<Verifications>(std::move(verifier));
  return [all](std::string host, std::chrono::nanoseconds connect_timeout,
               std::chrono::nanoseconds probe_timeout) {
    return verify_once(all, std::move(host), connect_timeout, probe_timeout);
  };
}

}  // namespace tolv
