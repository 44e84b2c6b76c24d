// DNS messages as multicast DNS (RFC 6762) and DNS-SD (RFC 6763) use them: a strict reader
// that checks every name, label, pointer, count and record length against the datagram and
// refuses pointer loops, and a writer for queries with known answers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/result.hpp"

namespace tolv::dns {

enum RecordType : std::uint16_t {
  kTypeA = 1,
  kTypePtr = 12,
  kTypeTxt = 16,
  kTypeAaaa = 28,
  kTypeSrv = 33,
  kTypeNsec = 47,
  kTypeAny = 255,
};
inline constexpr std::uint16_t kClassIn = 1;
inline constexpr std::size_t kMaxLabelBytes = 63;
inline constexpr std::size_t kMaxNameBytes = 255;  // wire form, length bytes and root included
// The largest mDNS message (RFC 6762 section 17).
inline constexpr std::size_t kMaxMessageBytes = 9000;

// A domain name as its labels (raw bytes, which may hold dots), without the root.
struct Name {
  std::vector<std::string> labels;

  // Labels joined with "." and a final "." (the form DNS-SD names are reported in).
  std::string text() const;
  // ASCII case-insensitive, as DNS compares names.
  bool same_as(const Name& other) const;
  friend bool operator==(const Name&, const Name&) = default;
};

// Splits a dotted name ("_ipp._tcp.local.") into labels; nothing for an empty label or one
// over 63 bytes, or a name over 255 bytes.
std::optional<Name> name_from_text(std::string_view dotted);
// The comparison key of a name: ASCII lower case, labels joined by a 0 byte.
std::string name_key(const Name& name);

struct Question {
  Name name;
  std::uint16_t type = kTypePtr;
  std::uint16_t qclass = kClassIn;
  bool unicast_response = false;  // the QU bit
};

struct Srv {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  Name target;
};

struct Record {
  Name name;
  std::uint16_t type = 0;
  std::uint16_t rclass = kClassIn;
  bool cache_flush = false;
  std::uint32_t ttl = 0;
  // By type: PTR target; SRV; TXT strings (raw bytes); A or AAAA address bytes.
  Name ptr;
  Srv srv;
  std::vector<std::string> txt;
  std::optional<std::array<std::uint8_t, 4>> a;
  std::optional<std::array<std::uint8_t, 16>> aaaa;
};

struct Message {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::vector<Question> questions;
  std::vector<Record> answers;
  std::vector<Record> authorities;
  std::vector<Record> additionals;

  bool is_response() const { return (flags & 0x8000) != 0; }
};

// Reads a whole message; any fault refuses it with a short reason.
Result<Message, std::string> parse_message(std::span<const std::uint8_t> datagram);

// A query (id 0, no flags) with the given questions and known answers (PTR records only are
// written in full; other types carry their raw form as given). Names are not compressed.
std::vector<std::uint8_t> build_query(const std::vector<Question>& questions,
                                      const std::vector<Record>& known_answers);

// A response with these answers and additional records, for tests and lab responders.
std::vector<std::uint8_t> build_response(const std::vector<Record>& answers,
                                         const std::vector<Record>& additionals);

}  // namespace tolv::dns
