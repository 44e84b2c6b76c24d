/*
 * Checks how one advertised printing service becomes a device route, and how many such checks run
 * together. The first test builds LPD and raw-socket services with service(), resolves each on a
 * blocking runtime and compares the route with a table row. The second swaps the check for a
 * coroutine that counts its own overlap, then starts 40 tasks that share one semaphore.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "print_core/discovery/mdns_source.hpp"
#include "print_core/net/runtime.hpp"
#include "print_core/net/task_group.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;

MdnsService service(std::string type, std::string host, std::uint16_t port, std::string path = {}) {
  MdnsService s;
  // Drops the final dot of the type, so "_printer._tcp.local." gives "Office
  // Printer._printer._tcp.local". This has to run before type is moved from below.
  s.instance_name = "Office Printer." + type.substr(0, type.size() - 1);
  s.host = std::move(host);
  s.port = port;
  s.resource_path = std::move(path);
  s.service_type = std::move(type);
  s.make_and_model = "Model 9";
  s.device_uuid = "u-1";
  return s;
}

TEST(ResolveMdnsService, StandbyRoutesNeedNoNetwork) {
  Runtime runtime;
  const struct {
    MdnsService s;
    const char* uri;
    ExecutionAdapter adapter;
    std::uint16_t priority;
    const char* name;
  } cases[] = {
      {service("_printer._tcp.local.", "192.168.1.40", 515, "auto"), "lpd://192.168.1.40:515/auto",
       ExecutionAdapter::Lpd, 75, "LPD Queue (192.168.1.40)"},
      {service("_printer._tcp.local.", "192.168.1.40", 515), "lpd://192.168.1.40:515/print",
       ExecutionAdapter::Lpd, 75, "LPD Queue (192.168.1.40)"},
      {service("_pdl-datastream._tcp.local.", "192.168.1.40", 9101), "socket://192.168.1.40:9101",
       ExecutionAdapter::AppSocket, 70, "JetDirect Port (192.168.1.40)"},
      {service("_pdl-datastream._tcp.local.", "fd12::3", 9100), "socket://[fd12::3]:9100",
       ExecutionAdapter::AppSocket, 70, "JetDirect Port (fd12::3)"},
  };
  // An LPD service without a path gets the queue "print", the advertised port is kept even when it
  // is 9101, and an IPv6 host is bracketed in the URI but not in the display name.
  for (const auto& c : cases) {
    const auto route = runtime.block_on(resolve_mdns_service(c.s, 2s));
    ASSERT_TRUE(route) << c.uri;
    EXPECT_EQ(route->uri, c.uri);
    EXPECT_EQ(route->adapter, c.adapter);
    EXPECT_EQ(route->priority, c.priority);
    EXPECT_EQ(route->display_name, c.name);
    EXPECT_EQ(route->host, c.s.host);
    EXPECT_EQ(route->port, c.s.port);
    EXPECT_EQ(route->reachability, Reachability::ConnectionOnly);
    EXPECT_TRUE(route->execution_ready);
    EXPECT_FALSE(route->make_and_model);  // the TXT record's model and uuid are not carried
    EXPECT_FALSE(route->device_uuid);
    EXPECT_EQ(route->source_uri, "mdns://" + c.s.instance_name);
    EXPECT_EQ(route->notes.size(), 1u);
    EXPECT_FALSE(route->checked_at.empty());
  }
  EXPECT_FALSE(runtime.block_on(resolve_mdns_service(service("_http._tcp.local.", "192.168.1.40", 80), 2s)));
}

TEST(ResolveMdnsServiceTask, AtMostSixteenChecksAtOnce) {
  Runtime runtime;
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  MdnsServiceCheck check = [&](MdnsService,
                               std::chrono::nanoseconds) -> Awaitable<std::optional<DeviceRoute>> {
    const int now = ++running;
    int seen = peak.load();
    // A failed exchange reloads seen, so the loop ends once peak holds at least this task's count.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    // Suspending while counted lets other checks overlap; without it each could finish before the
    // next began and peak would stay low.
    co_await sleep_for(20ms);
    --running;
    co_return std::nullopt;
  };
  runtime.block_on([&]() -> Awaitable<void> {
    AsyncSemaphore semaphore(kMdnsCheckPermits);
    TaskGroup<std::optional<DeviceRoute>> tasks(co_await boost::asio::this_coro::executor);
    for (int i = 0; i < 40; ++i) {
      tasks.spawn(
          resolve_mdns_service_task(service("_ipp._tcp.local.", "10.0.0.1", 631), 2s, semaphore, check));
    }
    const auto results = co_await tasks.join_all();
    EXPECT_EQ(results.size(), 40u);
    EXPECT_EQ(semaphore.available(), kMdnsCheckPermits);  // every permit came back
  }());
  // Equality tests both sides: 40 tasks do not exceed 16 at once, and they do reach 16.
  EXPECT_EQ(peak.load(), 16);
}

}  // namespace
}  // namespace tolv
