// The scan job and the capability fetch over the real, pinning HTTP client.
#include "print_core/escl/escl_client.hpp"
#include "print_core/escl/scan_job.hpp"
#include "print_core/escl/scanner_capabilities.hpp"

namespace tolv {

boost::asio::awaitable<Result<EsclScanOutcome>> run_escl_scan(std::string base_address, ScanTicket ticket,
                                                              EsclTimings timings, EsclProfile profile) {
  // Must come before the address and ticket are moved into the scan below, since the client is
  // built from both.
  auto client = build_escl_scan_client(base_address, escl_client_timeout(ticket));
  if (!client) co_return fail(std::move(client).error());
  const auto http = make_escl_http(std::move(*client));
  // Awaited here rather than handed on, so that the client stays alive in this coroutine's frame
  // while the scan uses it by reference.
  co_return co_await run_escl_scan_with(*http, system_escl_clock(), std::move(base_address),
                                        std::move(ticket), timings, profile);
}

boost::asio::awaitable<Result<ScanCaps>> fetch_scanner_capabilities(std::string base_address,
                                                                    std::chrono::milliseconds timeout) {
  // The timeout is set on the client alone; the fetch below takes none of its own.
  auto client = build_escl_probe_client(base_address, timeout);
  if (!client) co_return fail(std::move(client).error());
  const auto http = make_escl_http(std::move(*client));
  co_return co_await fetch_scanner_capabilities_with(*http, std::move(base_address));
}

}  // namespace tolv
