/*
 * Strict UTF-8 decoding over byte views, with one decoder behind validation, lossy repair,
 * trimming and the code point searches. The forward walks advance by the decoded length, which is
 * at least 1 even for a broken sequence, so they end. Validation and trimming stop at a broken
 * sequence, while the lossy copy and the searches go on past it.
 */
#include "text/utf8.hpp"

#include <cstdint>

namespace tolv::text {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;
  bool valid;
};

// Decodes one sequence at `pos`; an invalid one covers its maximal valid prefix, so that
// lossy decoding puts one U+FFFD per broken sequence.
Decoded decode_at(std::string_view bytes, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) {
    return {lead, 1, true};
  }
  std::size_t needed = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    value = lead & 0x0F;
    // The second byte has a narrower range after some leads: E0 followed by less than A0 would be
    // an overlong form of a value under U+0800, and ED followed by more than 9F would be a
    // surrogate, U+D800 to U+DFFF.
    if (lead == 0xE0) {
      low = 0xA0;
    } else if (lead == 0xED) {
      high = 0x9F;
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    value = lead & 0x07;
    // F0 followed by less than 90 would be overlong for a value under U+10000, and F4 followed by
    // more than 8F would pass U+10FFFF.
    if (lead == 0xF0) {
      low = 0x90;
    } else if (lead == 0xF4) {
      high = 0x8F;
    }
  } else {
    // Lone continuation bytes, C0, C1 and F5 to FF cannot start a sequence, so just this byte is
    // consumed.
    return {0xFFFD, 1, false};
  }
  std::size_t length = 1;
  for (std::size_t k = 0; k < needed; ++k) {
    if (pos + length >= bytes.size()) {
      return {0xFFFD, length, false};
    }
    const std::uint8_t next = byte(pos + length);
    // The offending byte is left out of the length, so decoding resumes at it: E2 82 41 gives an
    // invalid sequence of length 2, then a plain 41.
    if (next < low || next > high) {
      return {0xFFFD, length, false};
    }
    // Only the byte right after the lead has the narrowed range.
    low = 0x80;
    high = 0xBF;
    value = (value << 6) | (next & 0x3F);
    ++length;
  }
  return {value, length, true};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

template <class Predicate>
bool any_code_point(std::string_view text, Predicate predicate) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    // A broken sequence is tested as U+FFFD, which neither predicate in use matches.
    if (predicate(d.code_point)) {
      return true;
    }
    pos += d.length;
  }
  return false;
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Decoded d = decode_at(bytes, pos);
    if (!d.valid) {
      break;
    }
    pos += d.length;
  }
  return pos;
}

bool is_valid_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  // A starting size, not a limit: one broken byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Decoded d = decode_at(bytes, pos);
    if (d.valid) {
      out.append(bytes.substr(pos, d.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    pos += d.length;
  }
  return out;
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode_at(text, begin);
    if (!d.valid || !is_white_space(d.code_point)) {
      break;
    }
    begin += d.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const Decoded d = decode_at(text, start);
    // The sequence must end exactly at `end`. For 61 20 80 the step back lands on the space, whose
    // length 1 leaves the stray 80 uncovered, so nothing is trimmed.
    if (!d.valid || start + d.length != end || !is_white_space(d.code_point)) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool contains_control(std::string_view text) { return any_code_point(text, is_control); }

bool contains_white_space(std::string_view text) { return any_code_point(text, is_white_space); }

}  // namespace tolv::text
