// Hand-built BER for the SNMP tests: replies as agents send them, and damaged ones.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace snmp_test {

using Bytes = std::vector<std::uint8_t>;

// Below 128 the length is its own single byte; above that, 0x81 or 0x82 says how many length bytes
// follow. 200 becomes 81 C8 and 300 becomes 82 01 2C. Two bytes are the most written here, so
// content may have up to 65,535 bytes.
inline Bytes length_bytes(std::size_t length) {
  if (length < 0x80) {
    return {static_cast<std::uint8_t>(length)};
  }
  if (length < 0x100) {
    return {0x81, static_cast<std::uint8_t>(length)};
  }
  return {0x82, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF)};
}

inline Bytes tlv(std::uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  const Bytes length = length_bytes(content.size());
  out.insert(out.end(), length.begin(), length.end());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

inline Bytes integer(std::int64_t value) {
  Bytes bytes;
  for (int shift = 56; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<std::uint8_t>((static_cast<std::uint64_t>(value) >> shift) & 0xFF));
  }
  std::size_t start = 0;
  // BER wants the shortest two's complement form, so a leading 00 or FF goes only while the next
  // byte still carries the same sign. 128 keeps its zero and becomes 00 80, -1 shrinks to FF, and
  // the bound leaves one byte for 0.
  while (start + 1 < bytes.size() && ((bytes[start] == 0 && (bytes[start + 1] & 0x80) == 0) ||
                                      (bytes[start] == 0xFF && (bytes[start + 1] & 0x80) != 0))) {
    ++start;
  }
  return tlv(0x02, Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end()));
}

inline Bytes octets(std::string_view text) { return tlv(0x04, Bytes(text.begin(), text.end())); }

inline Bytes oid(std::initializer_list<std::uint32_t> arcs) {
  std::vector<std::uint32_t> a(arcs);
  Bytes content;
  auto base128 = [&content](std::uint64_t value) {
    Bytes groups;
    do {
      groups.insert(groups.begin(), static_cast<std::uint8_t>(value & 0x7F));
      value >>= 7;
    } while (value != 0);
    // Every group but the last carries the high bit to say that more follow: 200 is 1 * 128 + 72
    // and becomes 81 48.
    for (std::size_t i = 0; i + 1 < groups.size(); ++i) {
      groups[i] |= 0x80;
    }
    content.insert(content.end(), groups.begin(), groups.end());
  };
  // The first two arcs share one number, so at least two must be given: 1.3 becomes 43, byte 2B.
  base128(static_cast<std::uint64_t>(a[0]) * 40 + a[1]);
  for (std::size_t i = 2; i < a.size(); ++i) {
    base128(a[i]);
  }
  return tlv(0x06, content);
}

inline Bytes null_value() { return {0x05, 0x00}; }

inline Bytes varbind(const Bytes& name, const Bytes& value) { return tlv(0x30, cat({name, value})); }

// Version, tag, request id and error status are left to the caller, so a test can also build
// replies that do not fit the request. The error index is always 0.
inline Bytes message(std::int64_t version, std::string_view community, std::uint8_t pdu_tag,
                     std::int64_t request_id, std::int64_t error_status, const std::vector<Bytes>& varbinds) {
  Bytes list;
  for (const Bytes& entry : varbinds) {
    list.insert(list.end(), entry.begin(), entry.end());
  }
  const Bytes pdu =
      tlv(pdu_tag, cat({integer(request_id), integer(error_status), integer(0), tlv(0x30, list)}));
  return tlv(0x30, cat({integer(version), octets(community), pdu}));
}

// A well-formed SNMPv2c reply: version 1 on the wire stands for v2c, and A2 is the Response tag.
inline Bytes response(std::int64_t request_id, const std::vector<Bytes>& varbinds) {
  return message(1, "public", 0xA2, request_id, 0, varbinds);
}

// The objects of the printer probe.
inline Bytes sys_descr() { return oid({1, 3, 6, 1, 2, 1, 1, 1, 0}); }
inline Bytes hr_device_type() { return oid({1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 2, 1}); }
inline Bytes hr_device_descr() { return oid({1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 3, 1}); }
inline Bytes serial_number() { return oid({1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 17, 1}); }
// Used as a value, not a name: it is the device type that marks a printer, so it has no instance
// number at the end.
inline Bytes hr_device_printer() { return oid({1, 3, 6, 1, 2, 1, 25, 3, 1, 5}); }
inline Bytes language(std::uint32_t n) { return oid({1, 3, 6, 1, 2, 1, 43, 15, 1, 1, 2, 1, n}); }

}  // namespace snmp_test
