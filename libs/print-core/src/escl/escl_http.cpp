/*
 * Supplies the shared steady clock behind EsclClock and adds the AirScan headers to a request,
 * leaving requests of another profile untouched.
 */
#include "print_core/escl/escl_http.hpp"

#include "print_core/net/runtime.hpp"

namespace tolv {
namespace {

class SystemClock final : public EsclClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  boost::asio::awaitable<void> sleep(std::chrono::milliseconds duration) override {
    co_await sleep_for(duration);
  }
};

}  // namespace

EsclClock& system_escl_clock() {
  // Built on the first call and shared from then on, so callers may keep the reference.
  static SystemClock clock;
  return clock;
}

void apply_airscan_headers(EsclHttpRequest& request, EsclProfile profile) {
  if (profile != EsclProfile::AirScan) return;
  for (const auto& [name, value] : kAirScanHeaders) request.headers.emplace_back(name, value);
}

}  // namespace tolv
