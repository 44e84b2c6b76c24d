// SNMP v2c messages in BER: the GetRequest the printer probe sends and the strict reading of
// the Response it expects back. Every length is checked against the bytes that hold it, so a
// damaged or hostile datagram is refused and never read past its end.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolv {

// An object identifier as its arcs (1.3.6.1.2.1.1.1.0).
using SnmpOid = std::vector<std::uint32_t>;

// Dotted text to arcs; nullopt for an empty text, a non-number, an arc above 2^32-1, or fewer
// than two arcs.
std::optional<SnmpOid> parse_snmp_oid(std::string_view dotted);
std::string format_snmp_oid(const SnmpOid& oid);

// The version field of an SNMP v2c message.
inline constexpr std::int32_t kSnmpVersion2c = 1;
// The largest reply the probe reads (the largest UDP payload over IPv4).
inline constexpr std::size_t kMaxSnmpDatagram = 65507;

enum class SnmpValueKind : std::uint8_t {
  Integer,           // INTEGER that fits 64 bits
  OctetString,       // OCTET STRING
  ObjectIdentifier,  // OBJECT IDENTIFIER
  Other,             // NULL, the exception values, the application types
};

struct SnmpValue {
  SnmpValueKind kind = SnmpValueKind::Other;
  std::uint8_t tag = 0x05;  // the BER tag as received
  std::int64_t integer = 0;
  std::string octets;  // the bytes of an octet string
  SnmpOid oid;

  friend bool operator==(const SnmpValue&, const SnmpValue&) = default;
};

struct SnmpVarBind {
  SnmpOid oid;
  SnmpValue value;

  friend bool operator==(const SnmpVarBind&, const SnmpVarBind&) = default;
};

struct SnmpResponse {
  std::int32_t version = 0;
  std::string community;
  std::int32_t request_id = 0;
  std::int32_t error_status = 0;
  std::int32_t error_index = 0;
  std::vector<SnmpVarBind> varbinds;

  friend bool operator==(const SnmpResponse&, const SnmpResponse&) = default;
};

// One GetRequest message: version v2c, the community, the request id, no error, and one
// varbind with a NULL value per OID, in the given order.
std::vector<std::uint8_t> encode_snmp_get_request(std::string_view community, std::int32_t request_id,
                                                  std::span<const SnmpOid> oids);

// Reads one whole datagram as a Response message. nullopt for anything else: another PDU
// type, indefinite or overlong lengths, a length past the bytes, bytes left over at any level,
// multi-byte tags, a malformed INTEGER or OBJECT IDENTIFIER, a datagram over kMaxSnmpDatagram.
std::optional<SnmpResponse> decode_snmp_response(std::span<const std::uint8_t> datagram);

}  // namespace tolv
