// An asynchronous counting semaphore for tasks: permits are handed out first come, first
// served, several at a time if asked, and a waiting task can be cancelled (its deadline passed).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "print_core/net/runtime.hpp"

namespace tolv {

namespace detail {
struct SemaphoreState;
}

class AsyncSemaphore {
 public:
  // Holds permits and gives them back when it goes (unless forgotten).
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept;
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit();

    std::size_t count() const { return count_; }
    // Keeps the permits taken: they are not returned to the semaphore.
    void forget() noexcept;

   private:
    friend class AsyncSemaphore;
    Permit(std::shared_ptr<detail::SemaphoreState> state, std::size_t count);
    void release() noexcept;
    std::shared_ptr<detail::SemaphoreState> state_;
    std::size_t count_ = 0;
  };

  explicit AsyncSemaphore(std::size_t permits);
  // Copies share one semaphore.
  AsyncSemaphore(const AsyncSemaphore&) = default;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = default;

  // Waits until `count` permits are free and no earlier waiter is queued (a count above the
  // semaphore's total never completes). Cancellation (for example by with_deadline) takes the
  // waiter out of the queue and throws operation_aborted.
  Awaitable<Permit> acquire(std::size_t count = 1) const;
  // Takes `count` permits only when that needs no wait.
  std::optional<Permit> try_acquire(std::size_t count = 1) const;
  // Adds permits for good (a permit that was forgotten, or new capacity).
  void add_permits(std::size_t count) const;
  std::size_t available() const;
  // Tasks queued for permits.
  std::size_t waiting() const;

 private:
  std::shared_ptr<detail::SemaphoreState> state_;
};

}  // namespace tolv
