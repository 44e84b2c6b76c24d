/*
 * Decodes Punycode, the ASCII form of internationalised domain labels, into code points. The part
 * before the last hyphen is copied literally; the rest is a series of variable-length numbers,
 * each of which gives both the next code point and its place in the output. After each insertion,
 * adapt sets the bias that decides where the digits of the next number end.
 */
#include "uri/punycode.hpp"

#include <cstdint>

namespace tolv::detail {
namespace {

constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 128;
constexpr std::uint32_t kMax = 0xFFFFFFFFu;

// Scales the last delta down, far more strongly the first time, so the thresholds follow the size
// of the numbers seen. The points argument must not be zero; the caller passes the new output
// length, which is at least 1.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

int digit_value(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '0' && c <= '9') return c - '0' + 26;
  return -1;
}

}  // namespace

// In "mnchen-3ya" the digits 29, 24 and 0 give i = 29 + 24 * 35 = 869. With 7 points, 869 / 7 =
// 124 raises n from 128 to 252 (ü), and the remainder 1 inserts it after "m".
std::optional<std::u32string> punycode_decode(std::string_view input) {
  std::u32string output;
  std::size_t in = 0;
  if (const auto delimiter = input.rfind('-'); delimiter != std::string_view::npos && delimiter > 0) {
    for (std::size_t j = 0; j < delimiter; ++j) {
      if (static_cast<unsigned char>(input[j]) >= 0x80) return std::nullopt;
      output += static_cast<char32_t>(input[j]);
    }
    in = delimiter + 1;
  }
  std::uint32_t n = kInitialN;
  std::uint32_t i = 0;
  std::uint32_t bias = kInitialBias;
  while (in < input.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (in >= input.size()) return std::nullopt;
      const int d = digit_value(input[in++]);
      if (d < 0) return std::nullopt;
      const auto digit = static_cast<std::uint32_t>(d);
      // Each limit is tested by division before the sum or product is formed, because unsigned
      // arithmetic would wrap silently.
      if (digit > (kMax - i) / w) return std::nullopt;
      i += digit * w;
      const std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
      if (digit < t) break;
      if (w > kMax / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const auto points = static_cast<std::uint32_t>(output.size() + 1);
    bias = adapt(i - old_i, points, old_i == 0);
    if (i / points > kMax - n) return std::nullopt;
    n += i / points;
    i %= points;
    // Surrogates and values above the Unicode range are no characters.
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    output.insert(output.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return output;
}

}  // namespace tolv::detail
