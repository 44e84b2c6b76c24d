// The output buffer the raster encoders share, and the page compression they call.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "print_core/raster/raster_page.hpp"

namespace tolv::raster_detail {

// The growing output of the raster encoders: a caller's vector, written from `start` on and
// cut to the written end by finish(). Its size runs ahead of the written end by at least
// one row's worst case, extended a megabyte at a time, so each byte is zeroed once and no
// copy is needed at the end; memory the vector already holds (a vector reused from page to
// page) is written over as it is, without being zeroed or faulted in again.
class RasterBuffer {
 public:
  RasterBuffer(std::vector<std::uint8_t>& bytes, std::size_t start) : bytes_(bytes), used_(start) {}
  RasterBuffer(const RasterBuffer&) = delete;
  RasterBuffer& operator=(const RasterBuffer&) = delete;

  // Capacity for `more` bytes after the written end (untouched capacity costs next to
  // nothing); old contents past the start are dropped rather than moved.
  void reserve(std::size_t more) {
    if (used_ + more <= bytes_.capacity()) return;
    if (used_ == 0) bytes_.clear();
    bytes_.reserve(used_ + more);
  }

  // Makes room for `more` bytes after the written end and returns where they go.
  std::uint8_t* reserve_tail(std::size_t more) {
    if (bytes_.size() < used_ + more) {
      std::size_t wanted = used_ + std::max(more, kStep);
      if (used_ + more <= bytes_.capacity()) {
        wanted = std::min(wanted, bytes_.capacity());  // stays inside what is reserved
      } else {
        bytes_.reserve(std::max(bytes_.capacity() * 2, wanted));
      }
      bytes_.resize(wanted);
    }
    return bytes_.data() + used_;
  }
  // Marks `count` bytes written at the pointer reserve_tail returned.
  void commit(std::size_t count) { used_ += count; }

  void append(const void* bytes, std::size_t count) {
    std::memcpy(reserve_tail(count), bytes, count);
    commit(count);
  }

  // Cuts the vector to what was written.
  void finish() { bytes_.resize(used_); }

 private:
  static constexpr std::size_t kStep = 1 << 20;
  std::vector<std::uint8_t>& bytes_;
  std::size_t used_;
};

// The compressed rows of one page, appended to `out`; false (nothing appended) when the
// sizes overflow or are zero or the pixels are short.
bool compress_page(RasterBuffer& out, const std::uint8_t* pixels, std::size_t pixel_bytes,
                   std::uint32_t width, std::uint32_t height, std::uint32_t bytes_per_pixel);

// The most a stream of these pages can take, so that a new stream is never moved while it
// is written (untouched capacity is not faulted in), capped so that a long job does not
// reserve without limit.
std::size_t stream_bytes_bound(std::span<const RasterPage> pages, std::size_t header_bytes);

inline void put_be32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 24);
  at[1] = static_cast<std::uint8_t>(v >> 16);
  at[2] = static_cast<std::uint8_t>(v >> 8);
  at[3] = static_cast<std::uint8_t>(v);
}

}  // namespace tolv::raster_detail
