// The growing output of the raster encoders: uninitialised storage (a page can be tens of
// megabytes, and zero-filling it first would cost as much as compressing it) written
// through a cursor, copied once into the result.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace tolv::raster_detail {

class RasterBuffer {
 public:
  // Makes room for `more` bytes after the current end and returns where they go.
  std::uint8_t* reserve_tail(std::size_t more) {
    if (capacity_ - size_ < more) grow(size_ + more);
    return data_.get() + size_;
  }
  // Marks `count` bytes written at the pointer reserve_tail returned.
  void commit(std::size_t count) { size_ += count; }

  void append(const void* bytes, std::size_t count) {
    std::memcpy(reserve_tail(count), bytes, count);
    commit(count);
  }

  std::size_t size() const { return size_; }
  std::uint8_t* data() { return data_.get(); }

  std::vector<std::uint8_t> take() const { return {data_.get(), data_.get() + size_}; }

 private:
  void grow(std::size_t needed) {
    std::size_t next = capacity_ < 4096 ? 4096 : capacity_ * 2;
    while (next < needed) next *= 2;
    std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[next]);
    if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = next;
  }

  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The compressed rows of one page, appended to `out`; false (nothing appended) when the
// sizes overflow or are zero or the pixels are short.
bool compress_page(RasterBuffer& out, const std::uint8_t* pixels, std::size_t pixel_bytes,
                   std::uint32_t width, std::uint32_t height, std::uint32_t bytes_per_pixel);

inline void put_be32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 24);
  at[1] = static_cast<std::uint8_t>(v >> 16);
  at[2] = static_cast<std::uint8_t>(v >> 8);
  at[3] = static_cast<std::uint8_t>(v);
}

}  // namespace tolv::raster_detail
