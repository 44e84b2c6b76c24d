/*
 * Converts between nanosecond instants and RFC 3339 text. Formatting works in UTC with a fixed
 * "+00:00" suffix, while parsing accepts other offsets and turns them back into UTC. The parser
 * moves one position through the text with two small helpers that advance only on success, and
 * accepts the text only if it is used up to the end.
 */
#include "print_core/util/time.hpp"

#include <cstdio>

namespace tolv {

using namespace std::chrono;

std::string format_rfc3339(SystemTime instant) {
  // floor rounds towards the past, so instants before 1970 also get a non-negative time of day:
  // one nanosecond before the epoch is 23:59:59.999999999 on 1969-12-31.
  const auto day = floor<days>(instant);
  const year_month_day date{day};
  const auto since_midnight = instant - day;
  const auto secs = floor<seconds>(since_midnight);
  const hh_mm_ss<seconds> clock{secs};
  const auto nanos = static_cast<long long>((since_midnight - secs).count());

  char buffer[64];
  int length = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02lld:%02lld:%02lld",
                             static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                             static_cast<unsigned>(date.day()), static_cast<long long>(clock.hours().count()),
                             static_cast<long long>(clock.minutes().count()),
                             static_cast<long long>(clock.seconds().count()));
  // The shortest of 3, 6 or 9 digits that holds the fraction exactly.
  if (nanos != 0) {
    // 500,000,000 ns gives ".500", 250,000 ns gives ".000250" and 1,500 ns gives ".000001500".
    if (nanos % 1'000'000 == 0) {
      length += std::snprintf(buffer + length, sizeof buffer - length, ".%03lld", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      length += std::snprintf(buffer + length, sizeof buffer - length, ".%06lld", nanos / 1'000);
    } else {
      length += std::snprintf(buffer + length, sizeof buffer - length, ".%09lld", nanos);
    }
  }
  std::string text(buffer, static_cast<std::size_t>(length));
  text += "+00:00";
  return text;
}

std::string now_rfc3339() { return format_rfc3339(time_point_cast<nanoseconds>(system_clock::now())); }

namespace {

// Reads exactly `count` digits; on failure `pos` and `out` keep their old values.
bool read_digits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  if (pos + count > text.size()) {
    return false;
  }
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + (c - '0');
  }
  pos += count;
  out = value;
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

}  // namespace

std::optional<SystemTime> parse_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!read_digits(text, pos, 4, y) || !expect(text, pos, '-') || !read_digits(text, pos, 2, mo) ||
      !expect(text, pos, '-') || !read_digits(text, pos, 2, d)) {
    return std::nullopt;
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) {
    return std::nullopt;
  }
  ++pos;
  if (!read_digits(text, pos, 2, h) || !expect(text, pos, ':') || !read_digits(text, pos, 2, mi) ||
      !expect(text, pos, ':') || !read_digits(text, pos, 2, s)) {
    return std::nullopt;
  }
  long long nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits after the ninth are consumed but not used, so a finer fraction is cut off, not
      // rounded, and `nanos` cannot overflow.
      if (digits < 9) {
        nanos = nanos * 10 + (text[pos] - '0');
      }
      ++digits;
      ++pos;
    }
    if (digits == 0) {
      return std::nullopt;
    }
    // Scales a short fraction to nanoseconds: ".25" is read as 25 and multiplied by ten seven
    // times, giving 250,000,000.
    for (std::size_t i = digits; i < 9; ++i) {
      nanos *= 10;
    }
  }
  int offset_minutes = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (!read_digits(text, pos, 2, oh) || !expect(text, pos, ':') || !read_digits(text, pos, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset_minutes = sign * (oh * 60 + om);
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) {
    return std::nullopt;
  }
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // The digits were only counted so far; here 2023-02-29 fails. Second 60 is let through for leap
  // seconds, and the sum below carries it into the next minute.
  if (!date.ok() || h > 23 || mi > 59 || s > 60) {
    return std::nullopt;
  }
  SystemTime instant = sys_days{date} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{nanos};
  // The written time is UTC plus the offset, so the offset is taken away: 12:00+02:00 becomes
  // 10:00 UTC, and 12:00-05:30 (-330 minutes) becomes 17:30.
  return instant - minutes{offset_minutes};
}

}  // namespace tolv
