// A try-only gate: one holder at a time, and a gate that is taken is never waited for (the
// caller answers "busy" at once).
#pragma once

#include <atomic>
#include <memory>
#include <optional>

namespace tolv {

class TryGate {
 public:
  // Holding a pass holds the gate; the gate opens when the pass goes.
  class Pass {
   public:
    Pass(Pass&& other) noexcept : busy_(std::move(other.busy_)) {}
    Pass& operator=(Pass&& other) noexcept {
      if (this != &other) {
        release();
        busy_ = std::move(other.busy_);
      }
      return *this;
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass() { release(); }

   private:
    friend class TryGate;
    explicit Pass(std::shared_ptr<std::atomic<bool>> busy) : busy_(std::move(busy)) {}
    void release() noexcept {
      if (busy_) {
        busy_->store(false, std::memory_order_release);
        busy_.reset();
      }
    }
    std::shared_ptr<std::atomic<bool>> busy_;
  };

  TryGate() : busy_(std::make_shared<std::atomic<bool>>(false)) {}

  // A pass when the gate is free, else nullopt at once.
  std::optional<Pass> try_enter() const {
    bool expected = false;
    if (!busy_->compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
      return std::nullopt;
    }
    return Pass(busy_);
  }
  bool busy() const { return busy_->load(std::memory_order_acquire); }

 private:
  std::shared_ptr<std::atomic<bool>> busy_;
};

}  // namespace tolv
