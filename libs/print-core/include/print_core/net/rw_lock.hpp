// An asynchronous reader-writer lock around a value: many readers or one writer, waiters served
// in arrival order (a waiting writer is not starved by later readers). A waiting task can be
// cancelled.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include "print_core/net/semaphore.hpp"

namespace tolv {

template <class T>
class AsyncRwLock {
  static constexpr std::size_t kMaxReaders = std::size_t{1} << 24;

 public:
  class ReadGuard {
   public:
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    friend class AsyncRwLock;
    ReadGuard(AsyncSemaphore::Permit permit, const T* value) : permit_(std::move(permit)), value_(value) {}
    AsyncSemaphore::Permit permit_;
    const T* value_;
  };

  class WriteGuard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class AsyncRwLock;
    WriteGuard(AsyncSemaphore::Permit permit, T* value) : permit_(std::move(permit)), value_(value) {}
    AsyncSemaphore::Permit permit_;
    T* value_;
  };

  AsyncRwLock() = default;
  explicit AsyncRwLock(T value) : value_(std::move(value)) {}
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  Awaitable<ReadGuard> read() { co_return ReadGuard(co_await permits_.acquire(1), &value_); }
  Awaitable<WriteGuard> write() { co_return WriteGuard(co_await permits_.acquire(kMaxReaders), &value_); }

  // A copy of the value, taken under the read lock.
  Awaitable<T> snapshot() {
    const auto guard = co_await read();
    co_return *guard;
  }
  // Replaces the value under the write lock.
  Awaitable<void> replace(T value) {
    const auto guard = co_await write();
    *guard = std::move(value);
  }

  std::optional<ReadGuard> try_read() {
    auto permit = permits_.try_acquire(1);
    if (!permit) {
      return std::nullopt;
    }
    return ReadGuard(std::move(*permit), &value_);
  }
  std::optional<WriteGuard> try_write() {
    auto permit = permits_.try_acquire(kMaxReaders);
    if (!permit) {
      return std::nullopt;
    }
    return WriteGuard(std::move(*permit), &value_);
  }

 private:
  AsyncSemaphore permits_{kMaxReaders};
  T value_{};
};

}  // namespace tolv
