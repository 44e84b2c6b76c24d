// Result<T, E>: an operation's value or its error, never both. A small stand-in for
// std::expected, which this compiler offers only in C++23 mode.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace tolv {

struct ErrorRecord;

// Wraps an error so that it converts to any Result with that error type.
template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}

template <class T, class E = ErrorRecord>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result() requires std::is_default_constructible_v<T> : state_(std::in_place_index<0>) {}
  Result(const T& value) : state_(std::in_place_index<0>, value) {}  // NOLINT(google-explicit-constructor)
  Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  template <class U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
           !std::is_same_v<std::decay_t<U>, Result> && !std::is_same_v<std::decay_t<U>, E>) Result(U&& value)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT
  Result(const E& error)                                           // NOLINT(google-explicit-constructor)
      requires(!std::is_same_v<T, E>)
      : state_(std::in_place_index<1>, error) {}
  Result(E&& error)  // NOLINT(google-explicit-constructor)
      requires(!std::is_same_v<T, E>)
      : state_(std::in_place_index<1>, std::move(error)) {}
  template <class F>
  Result(Failure<F> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}  // NOLINT

  bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return checked_value(); }
  const T& value() const& { return const_cast<Result*>(this)->checked_value(); }
  T&& value() && { return std::move(checked_value()); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return checked_error(); }
  const E& error() const& { return const_cast<Result*>(this)->checked_error(); }
  E&& error() && { return std::move(checked_error()); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  T& checked_value() {
    assert(has_value());
    return std::get<0>(state_);
  }
  E& checked_error() {
    assert(!has_value());
    return std::get<1>(state_);
  }

  std::variant<T, E> state_;
};

// Result of an operation that yields nothing but may fail.
struct Ok {
  friend bool operator==(Ok, Ok) = default;
};

template <class E = ErrorRecord>
using Status = Result<Ok, E>;

inline constexpr Ok ok{};

}  // namespace tolv
