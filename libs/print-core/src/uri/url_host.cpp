// Host parsing and serialisation: domains, IPv4 in all its numeric forms, IPv6, opaque hosts.
#include <unicode/uidna.h>

#include <algorithm>
#include <string>
#include <vector>

#include "print_core/uri/percent_encoding.hpp"
#include "print_core/uri/url.hpp"

namespace tolv {
namespace {

// Opaque hosts are checked against this set as it stands, while domains use the wider one below.
// '%' is absent, so an escape such as "%41" in an opaque host is accepted and stays escaped.
bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Runs on the host after percent-decoding, so a '%' seen here came from a double escape: "%2541"
// decodes to "%41" and is refused instead of being decoded again.
bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Returns at least one part, even for empty input, so callers may use back() without a check.
// Empty labels are kept: "1.2." gives "1", "2" and "". The parts are views into the argument and
// must not outlive its storage.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// The IPv4 number parser; values beyond 2^32 are clamped, which is enough to refuse them.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part is no number, which makes "1..2" fail as an address. This differs from a bare
  // "0x", which loses its prefix below, skips the digit loop and yields 0.
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // The prefix picks the radix: "0x10" is 16, "010" is 8 and "10" is 10. A lone "0" is too short
  // for either prefix and is read as decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : input) {
    const int digit = hex_digit_value(c);
    // The radix test refuses digits that are valid hex but too large here, such as the 8 in "08"
    // or the "a" in "1a".
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Clamping inside the loop keeps the 64-bit value from wrapping on long input. Once at 2^32,
    // another digit multiplies it by at least 8 and it is clamped again, so it can't fall back
    // into range.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;
  }
  return value;
}

bool has_ace_label(std::string_view domain) {
  for (const auto label : split_dots(domain)) {
    // OR with 0x20 folds ASCII case, so "XN--" counts too. The prefix is looked for in each label,
    // not just at the start of the domain.
    if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
        label[3] == '-') {
      return true;
    }
  }
  return false;
}

// UTS #46 ToASCII with the options the URL standard names: non-transitional, CheckBidi,
// CheckJoiners, no STD3 rules, no hyphen checks and no DNS length checks.
Result<std::string, UrlError> domain_to_ascii_uts46(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  // Opened once and shared by later calls for the life of the process. If opening fails, the null
  // pointer is kept as well, so later calls also end in InvalidDomain; their own status is still
  // zero, which is why the pointer is tested too.
  static const UIDNA* const idna =
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                      &status);
  if (idna == nullptr || U_FAILURE(status)) return fail(UrlError::InvalidDomain);
  if (domain.size() > 0x7FFFFFFF / 4) return fail(UrlError::InvalidDomain);
  std::string out(domain.size() * 4 + 16, '\0');
  // A second pass is needed only when the first guess at the buffer size was too small. ICU then
  // reports the full length, and the retry uses exactly that plus one byte.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    // ICU functions return at once when handed a failed status, so the overflow from the first
    // pass must be cleared before the retry.
    status = U_ZERO_ERROR;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
                               static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return fail(UrlError::InvalidDomain);
    // ICU reports these conditions whatever options were given, so they are masked out here. A
    // domain with an empty label, such as "a..b", therefore gets through this step.
    constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                       UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    const std::uint32_t errors = info.errors & ~kIgnored;
    // Tested before the general case so that a broken "xn--" label gets its own error even when
    // other error bits are set with it.
    if (errors & (UIDNA_ERROR_PUNYCODE | UIDNA_ERROR_INVALID_ACE_LABEL))
      return fail(UrlError::InvalidPunycode);
    if (errors != 0) return fail(UrlError::InvalidDomain);
    // The buffer is larger than the result and padded with zero bytes; without the trim these
    // would become part of the host and be refused as forbidden bytes.
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return fail(UrlError::InvalidDomain);
}

// Decides whether a host has to be an IPv4 address. After a true result parse_url_host doesn't
// fall back to a domain, so "foo.1" is an error and not a name. One trailing dot is ignored.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, where the last part fills all the bytes the earlier ones leave over.
// "127.1" has two parts, so the last may use 24 bits: 1 + (127 << 24) = 0x7F000001, which is
// 127.0.0.1.
Result<std::uint32_t, UrlError> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(UrlError::InvalidIpv4);
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return fail(UrlError::InvalidIpv4);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail(UrlError::InvalidIpv4);
  }
  // The limit is 2^32 for one part, 2^24 for two, 2^16 for three and 2^8 for four. The clamped
  // value 2^32 reaches even the largest of these, so oversized numbers are refused.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail(UrlError::InvalidIpv4);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// Takes the text between the brackets. Pieces are stored from the left as they are read, and those
// that follow "::" are moved to the right end afterwards.
Result<std::array<std::uint16_t, 8>, UrlError> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  // Index of the first piece after "::", or -1 while none has been seen.
  int compress = -1;
  std::size_t p = 0;
  // Returns -1 past the end, so the code below can look ahead without separate bounds checks.
  const auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  const auto is_digit = [](int c) { return c >= '0' && c <= '9'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail(UrlError::InvalidIpv6);
    p += 2;
    // The "::" takes up one piece itself, which stays zero, so it stands for at least one zero
    // piece.
    compress = ++piece;
  }
  while (at(p) != -1) {
    // Also guards the array: with eight pieces filled, further input would write past its end.
    if (piece == 8) return fail(UrlError::InvalidIpv6);
    // The separator after a piece has already been consumed further down, so a colon here is the
    // second of a "::". Two of them would make the number of zeros ambiguous.
    if (at(p) == ':') {
      if (compress != -1) return fail(UrlError::InvalidIpv6);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex_digit(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return fail(UrlError::InvalidIpv6);
      // The digits just read as hex belong to a decimal octet, so the position goes back to read
      // them again. The IPv4 tail fills two pieces, hence at most six may come before it.
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return fail(UrlError::InvalidIpv6);
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail(UrlError::InvalidIpv6);
          }
        }
        if (!is_digit(at(p))) return fail(UrlError::InvalidIpv6);
        while (is_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return fail(UrlError::InvalidIpv6);
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return fail(UrlError::InvalidIpv6);
          ++p;
        }
        // Two octets share one piece: 192 then 168 gives 0xC0 * 0x100 + 0xA8 = 0xC0A8. The index
        // therefore moves on only after the second and fourth octet.
        address[static_cast<std::size_t>(piece)] =
            static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail(UrlError::InvalidIpv6);
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:", is an error. In "1::" another colon follows and the
      // next round handles it.
      if (at(p) == -1) return fail(UrlError::InvalidIpv6);
    } else if (at(p) != -1) {
      return fail(UrlError::InvalidIpv6);
    }
    address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Moves the pieces after "::" to the end, last one first. For "1::2" the array holds 1, 0, 2
  // with compress 2 and piece 3, so one swap exchanges slots 2 and 7 and leaves zeros between.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece)],
                address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail(UrlError::InvalidIpv6);
  }
  return address;
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// RFC 5952: lower-case hex without leading zeros, the first longest run of two or more zero
// pieces compressed to "::".
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  int best_start = -1;
  // Starting at 1 with a strict comparison leaves a lone zero piece uncompressed and lets the
  // earlier of two equal runs win.
  int best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // An earlier piece has already written its own colon, so one more completes the "::". At
      // index 0 nothing comes before, so both are written. Pieces 1, 0, 0, 0, 0, 0, 0, 2 become
      // "[1::2]".
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const unsigned v = address[static_cast<std::size_t>(i)];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (v >> shift) & 0xF;
      // Leading zeros are skipped, but the lowest digit is written in any case, so a zero piece
      // outside the run appears as "0".
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

}  // namespace

std::string_view url_error_text(UrlError error) {
  switch (error) {
    case UrlError::MissingScheme:
      return "relative URL without a base";
    case UrlError::BaseHasOpaquePath:
      return "relative URL with a base that has an opaque path";
    case UrlError::MissingHost:
      return "empty host";
    case UrlError::InvalidPort:
      return "invalid port number";
    case UrlError::PortOutOfRange:
      return "port number out of range";
    case UrlError::InvalidIpv4:
      return "invalid IPv4 address";
    case UrlError::InvalidIpv6:
      return "invalid IPv6 address";
    case UrlError::InvalidHostCharacter:
      return "invalid host character";
    case UrlError::InvalidDomain:
      return "invalid international domain name";
    case UrlError::NotLocalFile:
      return "not a local file URL";
    case UrlError::InvalidPunycode:
      return "invalid punycode label";
  }
  return "invalid URL";
}

// Brackets are tested first, so IPv6 is recognised for opaque hosts too. Other opaque input is
// kept nearly as written, while the rest is decoded, mapped to ASCII, checked, and only then
// sorted into IPv4 or domain. The text field holds the normalised form, with brackets for IPv6.
Result<UrlHost, UrlError> parse_url_host(std::string_view input, bool opaque) {
  UrlHost host;
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return fail(UrlError::InvalidIpv6);
    auto pieces = parse_ipv6(input.substr(1, input.size() - 2));
    if (!pieces) return fail(pieces.error());
    host.kind = UrlHostKind::Ipv6;
    host.ipv6 = *pieces;
    host.text = serialize_ipv6(*pieces);
    return host;
  }
  if (opaque) {
    for (const char c : input) {
      if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return fail(UrlError::InvalidHostCharacter);
    }
    // An opaque host may be empty, unlike a domain, for which empty input is MissingHost.
    host.kind = input.empty() ? UrlHostKind::Empty : UrlHostKind::Opaque;
    host.text = percent_encode(input, PercentEncodeSet::C0Control);
    return host;
  }
  // Domain to ASCII. ASCII without "xn--" labels only needs lower-casing; anything else goes
  // through UTS #46.
  std::string domain = percent_decode(input);
  // Looks at the decoded bytes, so "%C3%BC" counts as non-ASCII just like the letter written
  // directly.
  const bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return (c & 0x80) == 0; });
  if (ascii && !has_ace_label(domain)) {
    for (char& c : domain) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  } else {
    auto mapped = domain_to_ascii_uts46(domain);
    if (!mapped) return fail(mapped.error());
    domain = std::move(*mapped);
  }
  // Has to follow the mapping, which can remove characters: a host made of just a soft hyphen ends
  // up empty.
  if (domain.empty()) return fail(UrlError::MissingHost);
  // Checking after decoding catches hidden delimiters: "a%2Fb" has become "a/b" by now and is
  // refused.
  for (const char c : domain) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return fail(UrlError::InvalidHostCharacter);
  }
  if (ends_in_a_number(domain)) {
    auto address = parse_ipv4(domain);
    if (!address) return fail(address.error());
    host.kind = UrlHostKind::Ipv4;
    host.ipv4 = *address;
    host.text = serialize_ipv4(*address);
    return host;
  }
  host.kind = UrlHostKind::Domain;
  host.text = std::move(domain);
  return host;
}

}  // namespace tolv
