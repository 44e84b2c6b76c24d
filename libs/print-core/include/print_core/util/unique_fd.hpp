// The owner of one open file descriptor: the one type these libraries close descriptors with.
#pragma once

namespace tolv {

// Owns one descriptor, or none (-1), and closes it exactly once: when the owner goes, is reset
// or is assigned another, unless the descriptor was released first. Move-only; a moved-from
// owner holds none. Closing never retries on EINTR: Linux has let the descriptor go by then,
// and a second close(2) could close a number another thread has just been given. Closing
// leaves errno as it was, so an owner that goes on an error path keeps that error readable;
// only close() reports the result of close(2).
class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes `fd`; a negative value (what a failed open returns) holds none.
  explicit UniqueFd(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  // Closes the descriptor held before; moving an owner onto itself keeps it.
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  // The descriptor, still owned here; -1 when none.
  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up without closing it; the owner holds none afterwards.
  [[nodiscard]] int release() noexcept;
  // Closes the descriptor held (its result ignored) and holds `fd` instead.
  void reset(int fd = -1) noexcept;
  // Closes the descriptor now and gives close(2)'s result: 0, or its errno value (a failed
  // close can lose written data; EINTR comes back as it is, the descriptor closed all the
  // same). Holds none afterwards; with none held it gives 0.
  int close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace tolv
