// The verification rounds of a discovery run: known hosts, late hosts and the sweep. Each host
// is one task; a semaphore bounds how many verify at once.
#include <algorithm>

#include "print_core/discovery/known_hosts.hpp"
#include "print_core/discovery/sweep.hpp"
#include "print_core/net/semaphore.hpp"
#include "print_core/net/task_group.hpp"

namespace tolv {

namespace {

// Lets callers pass an empty verifier: it is replaced here by a call to verify_host, so the rounds
// can invoke the result without testing it.
HostVerifier or_default(HostVerifier verifier) {
  if (verifier) {
    return verifier;
  }
  return
      [](std::string host, std::chrono::nanoseconds connect_timeout, std::chrono::nanoseconds probe_timeout) {
        return verify_host(std::move(host), connect_timeout, probe_timeout);
      };
}

// One host: a permit, the ladder, the permit back. Owns everything it uses.
Awaitable<std::vector<DeviceRoute>> verify_with_permit(std::string host, AsyncSemaphore permits,
                                                       HostVerifier verifier,
                                                       std::chrono::nanoseconds connect_timeout,
                                                       std::chrono::nanoseconds probe_timeout) {
  // The permit lives in the coroutine frame until the verifier has finished, which is what bounds
  // the work in progress. Both timeouts are handed over after the permit arrives, so time spent
  // queueing does not use them up.
  const AsyncSemaphore::Permit permit = co_await permits.acquire();
  co_return co_await verifier(std::move(host), connect_timeout, probe_timeout);
}

// The hosts four at a time, the routes in the order the verifications end.
Awaitable<std::vector<DeviceRoute>> verify_four_at_a_time(std::vector<std::string> hosts,
                                                          HostVerifier verifier, std::size_t permits) {
  std::vector<DeviceRoute> routes;
  if (hosts.empty()) {
    co_return routes;
  }
  const AsyncSemaphore semaphore(permits);
  TaskGroup<std::vector<DeviceRoute>> tasks(co_await boost::asio::this_coro::executor);
  // All tasks are spawned at once and then queue for a permit. The strings are moved out, so the
  // entries of hosts must not be read after this loop.
  for (std::string& host : hosts) {
    tasks.spawn(
        verify_with_permit(std::move(host), semaphore, verifier, kKnownConnectTimeout, kKnownProbeTimeout));
  }
  // next() yields one finished task at a time and an empty optional when no task is left. That
  // empty value is the way out of the loop, so a failed task has to continue rather than break.
  for (;;) {
    std::optional<std::vector<DeviceRoute>> found;
    try {
      found = co_await tasks.next();
    } catch (const std::exception&) {
      continue;  // a task that failed loses only its own host's routes
    }
    if (!found) {
      break;
    }
    std::move(found->begin(), found->end(), std::back_inserter(routes));
  }
  co_return routes;
}

using IndexedRoutes = std::pair<std::size_t, std::vector<DeviceRoute>>;

// Carries the host's index through the verification, because results come back in completion order
// and run_sweep needs to know which slot each belongs to.
Awaitable<IndexedRoutes> sweep_host_task(std::size_t index, std::string host, AsyncSemaphore permits,
                                         HostVerifier verifier, std::chrono::nanoseconds connect_timeout,
                                         std::chrono::nanoseconds probe_timeout) {
  co_return IndexedRoutes{
      index, co_await verify_with_permit(std::move(host), std::move(permits), std::move(verifier),
                                         connect_timeout, probe_timeout)};
}

}  // namespace

// Takes the hosts by value so that the coroutine frame owns them while it is suspended; a
// reference could outlive the caller's list.
Awaitable<std::vector<DeviceRoute>> verify_known_hosts(std::vector<std::string> hosts) {
  HostVerifier verifier = &verify_host;
  co_return co_await verify_known_hosts(std::move(hosts), std::move(verifier));
}

Awaitable<std::vector<DeviceRoute>> run_late_verification(std::vector<std::string> late_hosts) {
  HostVerifier verifier = &verify_host;
  co_return co_await run_late_verification(std::move(late_hosts), std::move(verifier));
}

Awaitable<SweepResult> run_sweep(SweepPlan plan) {
  HostVerifier verifier = &verify_host;
  co_return co_await run_sweep(std::move(plan), std::move(verifier));
}

Awaitable<std::vector<DeviceRoute>> verify_known_hosts(std::vector<std::string> hosts,
                                                       HostVerifier verifier) {
  co_return co_await verify_four_at_a_time(std::move(hosts), or_default(std::move(verifier)),
                                           kKnownVerifyPermits);
}

Awaitable<std::vector<DeviceRoute>> run_late_verification(std::vector<std::string> late_hosts,
                                                          HostVerifier verifier) {
  // Checked before the pause, so a run without late hosts does not wait for nothing.
  if (late_hosts.empty()) {
    co_return std::vector<DeviceRoute>{};
  }
  // One pause for the whole round, before any host is tried; the hosts themselves are not spaced
  // out.
  co_await sleep_for(kLateVerifyPause);
  co_return co_await verify_four_at_a_time(std::move(late_hosts), or_default(std::move(verifier)),
                                           kLateVerifyPermits);
}

// Verifies the listed hosts under one semaphore, parks each result in the slot of its host, and
// joins the slots once the task group is drained.
Awaitable<SweepResult> run_sweep(SweepPlan plan, HostVerifier verifier) {
  const HostVerifier verify = or_default(std::move(verifier));
  // The interface list is one netlink query, answered at once: no file or name lookup.
  std::vector<std::string> hosts = sweep_host_list(plan);
  SweepResult result;
  // Counts the hosts listed, not those that answered: a host whose verification throws is still
  // included.
  result.hosts_scanned = hosts.size();
  if (hosts.empty()) {
    co_return result;
  }
  const AsyncSemaphore semaphore(sweep_permits(plan.concurrency));
  // One slot per host. If three hosts finish in the order 2, 0, 1, their routes still come out as
  // 0, 1, 2. A failed task leaves its slot empty and so adds nothing.
  std::vector<std::vector<DeviceRoute>> by_host(hosts.size());
  {
    TaskGroup<IndexedRoutes> tasks(co_await boost::asio::this_coro::executor);
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      // The host string is moved into the task but the vector keeps its size, so the loop bound
      // stays valid. The verifier is const and is copied for each task.
      tasks.spawn(sweep_host_task(i, std::move(hosts[i]), semaphore, verify, plan.connect_timeout,
                                  plan.probe_timeout));
    }
    for (;;) {
      std::optional<IndexedRoutes> found;
      try {
        found = co_await tasks.next();
      } catch (const std::exception&) {
        continue;  // that host's routes are lost; the others are not
      }
      if (!found) {
        break;
      }
      by_host[found->first] = std::move(found->second);
    }
  }
  // Host-list order, whatever order the verifications ended in.
  for (auto& routes : by_host) {
    std::move(routes.begin(), routes.end(), std::back_inserter(result.routes));
  }
  co_return result;
}

}  // namespace tolv
