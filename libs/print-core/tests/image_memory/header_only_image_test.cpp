// Files whose headers promise a huge picture but hold no pixel data must be refused without
// spending the picture's memory first. The largest single allocation of each decode is
// measured through the global allocator, which this test program replaces.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "print_core/document/image_decode.hpp"

namespace {
std::atomic<std::size_t> largest_allocation{0};

void* counted(std::size_t size) {
  std::size_t seen = largest_allocation.load();
  while (size > seen && !largest_allocation.compare_exchange_weak(seen, size)) {
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace tolv {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put_le(Bytes& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

Bytes bmp_header_only(std::uint32_t width, std::uint32_t height) {
  Bytes b = {'B', 'M'};
  put_le(b, 54, 4);  // file size
  put_le(b, 0, 4);
  put_le(b, 54, 4);  // pixel data offset
  put_le(b, 40, 4);
  put_le(b, width, 4);
  put_le(b, height, 4);
  put_le(b, 1, 2);   // planes
  put_le(b, 24, 2);  // bits per pixel
  for (int i = 0; i < 6; ++i) put_le(b, 0, 4);
  return b;
}

Bytes gif_header_only(std::uint16_t width, std::uint16_t height) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  put_le(b, width, 2);
  put_le(b, height, 2);
  b.push_back(0x00);  // no global colour table
  b.push_back(0x00);
  b.push_back(0x00);
  b.push_back(',');  // an image descriptor that never comes
  return b;
}

void put_png_chunk(Bytes& b, const char* type, const Bytes& data) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(data.size() >> (8 * i)));
  const std::size_t start = b.size();
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), data.begin(), data.end());
  // CRC of the chunk type and data, as libpng checks it.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = start; i < b.size(); ++i) {
    crc ^= b[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
}

// 8-bit RGB, not interlaced, and an empty IDAT chunk: the header is whole, the rows are not.
Bytes png_header_only(std::uint32_t width, std::uint32_t height) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  for (const std::uint32_t v : {width, height}) {
    for (int i = 3; i >= 0; --i) header.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  for (const std::uint8_t v : {8, 2, 0, 0, 0}) header.push_back(v);
  put_png_chunk(b, "IHDR", header);
  put_png_chunk(b, "IDAT", {});
  return b;
}

TEST(HeaderOnlyImages, AreRefusedWithoutAllocatingThePicture) {
  struct Case {
    std::string name;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"BMP 16777220x4", bmp_header_only(16777220, 4)},
      {"GIF 8900x8900", gif_header_only(8900, 8900)},
      {"PNG 8000x8000", png_header_only(8000, 8000)},
  };
  constexpr std::size_t kMostBytes = 16u << 20;
  for (const Case& c : cases) {
    const auto dims = read_image_dimensions(c.bytes, std::nullopt);
    ASSERT_TRUE(dims.has_value()) << c.name << ": " << dims.error().detail;
    largest_allocation = 0;
    const auto decoded = decode_image_with_budget(c.bytes, std::nullopt);
    EXPECT_FALSE(decoded.has_value()) << c.name;
    EXPECT_LT(largest_allocation.load(), kMostBytes) << c.name;
  }
}

}  // namespace
}  // namespace tolv
