/*
 * Encodes SNMP v2c GET requests and decodes responses in BER, and converts OIDs to and from dotted
 * text. Encoding works from the inside out, because the length of an element is written before its
 * content. Decoding works from the outside in: each nested BerReader is confined to the content of
 * its parent, and the first malformed element discards the whole response. The decoder checks form
 * only; version, community, request id and error status are reported, not compared with anything.
 */
#include "print_core/snmp/snmp_codec.hpp"

#include <charconv>
#include <limits>

namespace tolv {

namespace {

constexpr std::uint8_t kTagInteger = 0x02;
constexpr std::uint8_t kTagOctetString = 0x04;
constexpr std::uint8_t kTagNull = 0x05;
constexpr std::uint8_t kTagOid = 0x06;
constexpr std::uint8_t kTagSequence = 0x30;
constexpr std::uint8_t kTagGetRequest = 0xA0;
constexpr std::uint8_t kTagResponse = 0xA2;

// Arcs an OID may have before it is taken for garbage (the MIB objects asked have 14).
constexpr std::size_t kMaxOidArcs = 128;

// Lengths below 128 take one byte. Longer ones take a count byte and then the length, high byte
// first: 300 becomes 82 01 2C.
void append_length(std::vector<std::uint8_t>& out, std::size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<std::uint8_t>(length));
    return;
  }
  std::uint8_t bytes[sizeof(std::size_t)];
  std::size_t count = 0;
  // Collects the low byte first; the loop below writes the bytes in reverse.
  for (std::size_t rest = length; rest != 0; rest >>= 8) {
    bytes[count++] = static_cast<std::uint8_t>(rest & 0xFF);
  }
  out.push_back(static_cast<std::uint8_t>(0x80 | count));
  while (count > 0) {
    out.push_back(bytes[--count]);
  }
}

void append_tlv(std::vector<std::uint8_t>& out, std::uint8_t tag, const std::vector<std::uint8_t>& content) {
  out.push_back(tag);
  append_length(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
}

std::vector<std::uint8_t> integer_content(std::int64_t value) {
  // Two's complement, shortest form.
  std::vector<std::uint8_t> bytes;
  for (int shift = 56; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<std::uint8_t>((static_cast<std::uint64_t>(value) >> shift) & 0xFF));
  }
  std::size_t start = 0;
  // Drops a leading byte while it only repeats the sign bit of the next one. 128 keeps its zero
  // byte as 00 80, since a lone 80 would read as -128; 0 and -1 each keep one byte.
  while (start + 1 < bytes.size() && ((bytes[start] == 0x00 && (bytes[start + 1] & 0x80) == 0) ||
                                      (bytes[start] == 0xFF && (bytes[start + 1] & 0x80) != 0))) {
    ++start;
  }
  return {bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end()};
}

void append_base128(std::vector<std::uint8_t>& out, std::uint64_t value) {
  // Ten groups of 7 bits are enough for 64 bits.
  std::uint8_t groups[10];
  std::size_t count = 0;
  // Runs at least once, so that 0 still yields one byte.
  do {
    groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (count > 0) {
    --count;
    // The high bit marks that more groups follow: 311 is 2 * 128 + 55 and becomes 82 37.
    out.push_back(static_cast<std::uint8_t>(groups[count] | (count > 0 ? 0x80 : 0x00)));
  }
}

std::vector<std::uint8_t> oid_content(const SnmpOid& oid) {
  std::vector<std::uint8_t> out;
  if (oid.size() < 2) {
    return out;
  }
  // The first two arcs share one number, so 1.3 becomes 43. The sum is taken in 64 bits because a
  // large second arc plus 80 can exceed 32.
  append_base128(out, static_cast<std::uint64_t>(oid[0]) * 40 + oid[1]);
  for (std::size_t i = 2; i < oid.size(); ++i) {
    append_base128(out, oid[i]);
  }
  return out;
}

// A bounded reader over the datagram: every read checks the bytes left first.
class BerReader {
 public:
  // Keeps a view only: the datagram must outlive the reader and the content spans it hands out.
  explicit BerReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool at_end() const { return pos_ == bytes_.size(); }

  // One element with a single-byte tag and a definite length that fits the bytes left.
  bool read_element(std::uint8_t& tag, std::span<const std::uint8_t>& content) {
    // pos_ never passes the size, so the subtraction cannot wrap around.
    if (bytes_.size() - pos_ < 2) {
      return false;
    }
    tag = bytes_[pos_++];
    if ((tag & 0x1F) == 0x1F) {
      return false;  // multi-byte tags never occur in SNMP
    }
    const std::uint8_t first = bytes_[pos_++];
    std::size_t length = 0;
    if (first < 0x80) {
      length = first;
    } else {
      const std::size_t count = first & 0x7F;
      // 0x80 is the indefinite form, which BER forbids for SNMP; more than 4 length bytes
      // cannot describe a datagram.
      if (count == 0 || count > 4 || bytes_.size() - pos_ < count) {
        return false;
      }
      for (std::size_t i = 0; i < count; ++i) {
        // The length is read high byte first; a longer form than needed is accepted, so 81 05
        // means 5.
        length = (length << 8) | bytes_[pos_++];
      }
    }
    if (length > bytes_.size() - pos_) {
      return false;
    }
    content = bytes_.subspan(pos_, length);
    pos_ += length;
    return true;
  }

  bool read_expected(std::uint8_t expected_tag, std::span<const std::uint8_t>& content) {
    std::uint8_t tag = 0;
    // The element is consumed even when its tag differs, so a caller cannot try another tag
    // afterwards.
    return read_element(tag, content) && tag == expected_tag;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// An INTEGER of 1 to 8 content bytes in two's complement.
bool decode_integer(std::span<const std::uint8_t> content, std::int64_t& value) {
  if (content.empty() || content.size() > 8) {
    return false;
  }
  // Starting with all ones for a negative number extends its sign: FF gives -1, while 00 80 gives
  // 128.
  std::uint64_t bits = (content[0] & 0x80) != 0 ? ~std::uint64_t{0} : 0;
  for (const std::uint8_t byte : content) {
    bits = (bits << 8) | byte;
  }
  value = static_cast<std::int64_t>(bits);
  return true;
}

bool decode_int32(std::span<const std::uint8_t> content, std::int32_t& value) {
  std::int64_t wide = 0;
  // Limited by encoded size, not by value: four bytes always fit, and a small number padded to
  // five bytes is refused.
  if (content.size() > 4 || !decode_integer(content, wide)) {
    return false;
  }
  value = static_cast<std::int32_t>(wide);
  return true;
}

bool decode_oid(std::span<const std::uint8_t> content, SnmpOid& oid) {
  oid.clear();
  // Since the last byte must end a sub-identifier, the loop below cannot finish in the middle of
  // an arc.
  if (content.empty() || (content.back() & 0x80) != 0) {
    return false;  // empty, or the last sub-identifier runs off the end
  }
  std::uint64_t value = 0;
  bool in_arc = false;
  for (const std::uint8_t byte : content) {
    if (!in_arc && byte == 0x80) {
      return false;  // a sub-identifier padded with a leading zero group
    }
    value = (value << 7) | (byte & 0x7F);
    // The extra 80 allows for the first sub-identifier, which may hold 2 * 40 plus a full 32-bit
    // arc. Checking after each byte also keeps the next shift within 64 bits.
    if (value > std::numeric_limits<std::uint32_t>::max() + std::uint64_t{80}) {
      return false;
    }
    in_arc = (byte & 0x80) != 0;
    if (in_arc) {
      continue;
    }
    if (oid.empty()) {
      // The first sub-identifier holds two arcs: 40 * X + Y with X in 0..2.
      const std::uint64_t x = value < 80 ? value / 40 : 2;
      // 43 splits into 1 and 3. 120 splits into 2 and 40, because from 80 on X is always 2 and Y
      // may exceed 39.
      const std::uint64_t y = value - x * 40;
      if (y > std::numeric_limits<std::uint32_t>::max()) {
        return false;
      }
      oid.push_back(static_cast<std::uint32_t>(x));
      oid.push_back(static_cast<std::uint32_t>(y));
    } else {
      // Later arcs have no such allowance and must fit 32 bits by themselves.
      if (value > std::numeric_limits<std::uint32_t>::max()) {
        return false;
      }
      oid.push_back(static_cast<std::uint32_t>(value));
    }
    if (oid.size() > kMaxOidArcs) {
      return false;
    }
    value = 0;
  }
  return true;
}

bool decode_value(std::uint8_t tag, std::span<const std::uint8_t> content, SnmpValue& value) {
  value = SnmpValue{};
  // For the types kept as "other", the tag is all that is stored; their content is not copied.
  value.tag = tag;
  switch (tag) {
    case kTagInteger:
      value.kind = SnmpValueKind::Integer;
      return decode_integer(content, value.integer);
    case kTagOctetString:
      value.kind = SnmpValueKind::OctetString;
      value.octets.assign(content.begin(), content.end());
      return true;
    case kTagOid:
      value.kind = SnmpValueKind::ObjectIdentifier;
      return decode_oid(content, value.oid);
    case kTagNull:
      return content.empty();
    default:
      // Application types (IpAddress, counters, TimeTicks, Opaque) and the context-tagged
      // exception values are kept as "other"; a constructed value is no SNMP value at all.
      return (tag & 0x20) == 0;
  }
}

}  // namespace

std::optional<SnmpOid> parse_snmp_oid(std::string_view dotted) {
  SnmpOid oid;
  std::size_t pos = 0;
  // Runs once more when pos equals the size, so that empty text and a trailing dot produce an
  // empty piece and are refused.
  while (pos <= dotted.size()) {
    const std::size_t end = std::min(dotted.find('.', pos), dotted.size());
    const std::string_view piece = dotted.substr(pos, end - pos);
    std::uint32_t arc = 0;
    if (piece.empty() || piece.front() == '+' || piece.front() == '-') {
      return std::nullopt;
    }
    const auto [ptr, error] = std::from_chars(piece.data(), piece.data() + piece.size(), arc);
    // The whole piece must be digits: "3a" stops early, and an arc above 32 bits reports an error.
    if (error != std::errc{} || ptr != piece.data() + piece.size()) {
      return std::nullopt;
    }
    oid.push_back(arc);
    pos = end + 1;
  }
  // Below a first arc of 2, the second may be at most 39, or the packed form would be ambiguous:
  // 1.40 and 2.0 would both encode as 80.
  if (oid.size() < 2 || oid[0] > 2 || (oid[0] < 2 && oid[1] > 39)) {
    return std::nullopt;
  }
  return oid;
}

std::string format_snmp_oid(const SnmpOid& oid) {
  std::string text;
  for (std::size_t i = 0; i < oid.size(); ++i) {
    if (i > 0) {
      text += '.';
    }
    text += std::to_string(oid[i]);
  }
  return text;
}

std::vector<std::uint8_t> encode_snmp_get_request(std::string_view community, std::int32_t request_id,
                                                  std::span<const SnmpOid> oids) {
  std::vector<std::uint8_t> varbinds;
  for (const SnmpOid& oid : oids) {
    std::vector<std::uint8_t> varbind;
    append_tlv(varbind, kTagOid, oid_content(oid));
    // A request carries NULL in the place where the response carries the value.
    append_tlv(varbind, kTagNull, {});
    append_tlv(varbinds, kTagSequence, varbind);
  }
  std::vector<std::uint8_t> pdu;
  append_tlv(pdu, kTagInteger, integer_content(request_id));
  append_tlv(pdu, kTagInteger, integer_content(0));  // error-status
  append_tlv(pdu, kTagInteger, integer_content(0));  // error-index
  append_tlv(pdu, kTagSequence, varbinds);

  std::vector<std::uint8_t> message;
  append_tlv(message, kTagInteger, integer_content(kSnmpVersion2c));
  append_tlv(message, kTagOctetString, std::vector<std::uint8_t>(community.begin(), community.end()));
  append_tlv(message, kTagGetRequest, pdu);

  std::vector<std::uint8_t> out;
  append_tlv(out, kTagSequence, message);
  return out;
}

std::optional<SnmpResponse> decode_snmp_response(std::span<const std::uint8_t> datagram) {
  if (datagram.size() > kMaxSnmpDatagram) {
    return std::nullopt;
  }
  BerReader outer(datagram);
  std::span<const std::uint8_t> message_bytes;
  // Bytes left over after the outer sequence make the datagram invalid; the same holds for the
  // message, the PDU and each varbind.
  if (!outer.read_expected(kTagSequence, message_bytes) || !outer.at_end()) {
    return std::nullopt;
  }

  SnmpResponse response;
  BerReader message(message_bytes);
  std::span<const std::uint8_t> field;
  if (!message.read_expected(kTagInteger, field) || !decode_int32(field, response.version)) {
    return std::nullopt;
  }
  if (!message.read_expected(kTagOctetString, field)) {
    return std::nullopt;
  }
  // Copied, because field is only a view of the datagram and is reused for the next elements.
  response.community.assign(field.begin(), field.end());
  std::span<const std::uint8_t> pdu_bytes;
  if (!message.read_expected(kTagResponse, pdu_bytes) || !message.at_end()) {
    return std::nullopt;
  }

  BerReader pdu(pdu_bytes);
  // The fields are read strictly in wire order. A nonzero error status does not fail the decoding;
  // it is left in the response for the caller.
  if (!pdu.read_expected(kTagInteger, field) || !decode_int32(field, response.request_id) ||
      !pdu.read_expected(kTagInteger, field) || !decode_int32(field, response.error_status) ||
      !pdu.read_expected(kTagInteger, field) || !decode_int32(field, response.error_index)) {
    return std::nullopt;
  }
  std::span<const std::uint8_t> list_bytes;
  if (!pdu.read_expected(kTagSequence, list_bytes) || !pdu.at_end()) {
    return std::nullopt;
  }

  BerReader list(list_bytes);
  // An empty list is valid and gives a response without varbinds.
  while (!list.at_end()) {
    std::span<const std::uint8_t> varbind_bytes;
    if (!list.read_expected(kTagSequence, varbind_bytes)) {
      return std::nullopt;
    }
    BerReader varbind(varbind_bytes);
    SnmpVarBind entry;
    std::span<const std::uint8_t> name;
    if (!varbind.read_expected(kTagOid, name) || !decode_oid(name, entry.oid)) {
      return std::nullopt;
    }
    std::uint8_t tag = 0;
    std::span<const std::uint8_t> value;
    // Any tag may follow the name, so read_element is used here and decode_value judges the tag.
    if (!varbind.read_element(tag, value) || !varbind.at_end() || !decode_value(tag, value, entry.value)) {
      return std::nullopt;
    }
    response.varbinds.push_back(std::move(entry));
  }
  return response;
}

}  // namespace tolv
