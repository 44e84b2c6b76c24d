// The printer questions of the SNMP probe and the reading of their answers; the exchange
// itself is in snmp_query.cpp.
#include <algorithm>
#include <array>

#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/snmp/snmp_printer.hpp"
#include "snmp_oids.hpp"

namespace tolv {

namespace {

// The name views a string literal, so it stays valid for the life of the program.
struct LanguageName {
  std::int64_t code;
  std::string_view name;
};

// PrtInterpreterLangFamilyTC values the system can use.
constexpr std::array<LanguageName, 5> kLanguageNames = {{
    {3, "PCL"},
    {6, "PostScript"},
    {47, "PCL-XL"},
    {54, "PDF"},
    {59, "XPS"},
}};

}  // namespace

// The static is built on the first call, once even when threads race for it, and later calls
// return the same object. The parse results are dereferenced without a test, so an OID text added
// here must be one that parse_snmp_oid accepts.
const SnmpOids& snmp_oids() {
  static const SnmpOids oids = [] {
    SnmpOids made;
    made.sys_descr = *parse_snmp_oid("1.3.6.1.2.1.1.1.0");
    made.hr_device_type = *parse_snmp_oid("1.3.6.1.2.1.25.3.2.1.2.1");
    made.hr_device_descr = *parse_snmp_oid("1.3.6.1.2.1.25.3.2.1.3.1");
    made.prt_serial_number = *parse_snmp_oid("1.3.6.1.2.1.43.5.1.1.17.1");
    made.hr_device_printer = *parse_snmp_oid("1.3.6.1.2.1.25.3.1.5");
    // The last arc runs from 1 to 6, so one request asks for six language rows.
    // read_snmp_printer_replies looks answers up in this same list and passes over an OID outside
    // it.
    for (int n = 1; n <= 6; ++n) {
      made.languages.push_back(*parse_snmp_oid("1.3.6.1.2.1.43.15.1.1.2.1." + std::to_string(n)));
    }
    return made;
  }();
  return oids;
}

// Gives the octets as one line of text: control characters become spaces, then the pieces between
// white space are joined by single spaces, so "Model\r\n 5 " becomes "Model 5". A value of another
// kind, or one with nothing left, gives nullopt, so a caller never holds an empty string.
std::optional<std::string> snmp_octet_string_text(const SnmpValue& value) {
  if (value.kind != SnmpValueKind::OctetString) {
    return std::nullopt;
  }
  const std::string decoded = to_valid_utf8(value.octets);
  std::string blanked;
  blanked.reserve(decoded.size());
  for (std::size_t pos = 0; pos < decoded.size();) {
    const Utf8Char c = decode_utf8_at(decoded, pos);
    // A control character is replaced and not dropped, or the words on both sides of a line break
    // would run together.
    if (c.code < 0x20 || (c.code >= 0x7F && c.code <= 0x9F)) {
      blanked += ' ';
    } else {
      blanked.append(decoded, pos, c.length);
    }
    pos += c.length;
  }
  std::string text;
  for (const std::string_view piece : split_white_space(blanked)) {
    if (!text.empty()) {
      text += ' ';
    }
    text += piece;
  }
  if (text.empty()) {
    return std::nullopt;
  }
  return text;
}

// The id 1 must be the one snmp_query_printer hands to exchange, or the reply is discarded.
std::vector<std::uint8_t> snmp_printer_request() {
  const SnmpOids& oids = snmp_oids();
  const std::array<SnmpOid, 4> asked = {oids.sys_descr, oids.hr_device_type, oids.hr_device_descr,
                                        oids.prt_serial_number};
  return encode_snmp_get_request(kSnmpCommunity, 1, asked);
}

// Both requests share a socket. With an id of its own, this one cannot take a repeated first reply
// for its answer.
std::vector<std::uint8_t> snmp_languages_request() {
  return encode_snmp_get_request(kSnmpCommunity, 2, snmp_oids().languages);
}

bool snmp_reply_matches(const SnmpResponse& reply, std::int32_t request_id) {
  return reply.version == kSnmpVersion2c && reply.community == kSnmpCommunity &&
         reply.request_id == request_id && reply.error_status == 0;
}

// snmp_query_printer calls this twice: first without languages, to learn whether the host is a
// printer at all, then with whatever the second exchange brought. A missing language reply only
// leaves the list empty.
std::optional<SnmpPrinterInfo> read_snmp_printer_replies(const SnmpResponse& first,
                                                         const std::optional<SnmpResponse>& languages_reply) {
  const SnmpOids& oids = snmp_oids();
  SnmpPrinterInfo info;
  bool device_type_printer = false;
  // Answers are matched by OID and not by position, so their order is free and a missing one
  // leaves its field unset.
  for (const SnmpVarBind& varbind : first.varbinds) {
    if (varbind.oid == oids.sys_descr) {
      info.sys_descr = snmp_octet_string_text(varbind.value);
    } else if (varbind.oid == oids.hr_device_type) {
      // Only the printer type counts; any other value changes nothing.
      if (varbind.value.kind == SnmpValueKind::ObjectIdentifier &&
          varbind.value.oid == oids.hr_device_printer) {
        device_type_printer = true;
      }
    } else if (varbind.oid == oids.hr_device_descr) {
      info.device_descr = snmp_octet_string_text(varbind.value);
    } else if (varbind.oid == oids.prt_serial_number) {
      info.serial_number = snmp_octet_string_text(varbind.value);
    }
  }
  // Either sign is enough: the printer device type or a serial number that is not blank.
  // Descriptions alone do not make a printer.
  if (!device_type_printer && !info.serial_number) {
    return std::nullopt;
  }
  if (languages_reply) {
    for (const SnmpVarBind& varbind : languages_reply->varbinds) {
      if (varbind.value.kind != SnmpValueKind::Integer ||
          std::find(oids.languages.begin(), oids.languages.end(), varbind.oid) == oids.languages.end()) {
        continue;
      }
      // Codes outside the table are dropped and repeats are kept once, in reply order: 6, 3, 6, 99
      // gives PostScript, PCL.
      for (const LanguageName& language : kLanguageNames) {
        if (language.code == varbind.value.integer &&
            std::find(info.languages.begin(), info.languages.end(), language.name) == info.languages.end()) {
          info.languages.emplace_back(language.name);
        }
      }
    }
  }
  info.is_printer = true;
  return info;
}

}  // namespace tolv
