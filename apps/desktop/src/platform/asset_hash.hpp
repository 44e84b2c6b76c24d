// The hash of the embedded asset table, shared by the build-time generator and the lookup.
#pragma once

#include <cstdint>
#include <string_view>

namespace tolv::desktop {

constexpr std::uint64_t asset_hash(std::uint32_t seed, std::string_view key) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (static_cast<std::uint64_t>(seed) * 0x9E3779B97F4A7C15ULL);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 32;
  return h;
}

}  // namespace tolv::desktop
