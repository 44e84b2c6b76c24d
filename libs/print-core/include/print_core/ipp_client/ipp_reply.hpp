// IPP replies (RFC 8010) read straight from the wire: every attribute keeps each of its values
// with its own value tag, so a 1setOf whose members mix syntaxes (an enum set with a keyword
// member, a name set with a no-value member) stays readable. libcups refuses such sets.
#pragma once

#include <cups/ipp.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/result.hpp"

namespace tolv {

struct IppAttribute;

// One value as sent. Which fields hold it depends on `tag`.
struct IppValue {
  ipp_tag_t tag = IPP_TAG_ZERO;
  std::int32_t integer = 0;  // integer, enum, boolean (0 or 1), range lower bound, cross-feed
  std::int32_t upper = 0;    // range upper bound, feed
  std::uint8_t units = 0;    // resolution units (3 per inch, 4 per centimetre; others as sent)
  std::string text;          // strings, octetString bytes, the text of the WithLanguage forms, dateTime bytes
  std::string language;      // textWithLanguage and nameWithLanguage
  std::vector<IppAttribute> members;  // collection members in wire order
};

// An attribute and its values in wire order: one value, or the members of a 1setOf.
struct IppAttribute {
  std::string name;
  std::vector<IppValue> values;
};

// One attribute group in wire order; consecutive groups with the same tag stay apart.
struct IppReplyGroup {
  ipp_tag_t tag = IPP_TAG_ZERO;
  std::vector<IppAttribute> attributes;
};

struct IppReply {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint16_t status = 0;  // the status code as sent
  std::int32_t request_id = 0;
  std::vector<IppReplyGroup> groups;  // groups without attributes are left out
};

// Reads one whole message; bytes after the end-of-attributes tag (a document) are ignored. A
// message that does not frame is tried once more after repairing the two framing mistakes real
// printers make (see ipp_message.hpp). The error text says where reading stopped.
Result<IppReply, std::string> read_ipp_reply(std::string_view bytes);

// The first group with `tag`, or nullptr.
const IppReplyGroup* first_reply_group(const IppReply& reply, ipp_tag_t tag);

// The first attribute of `group` named exactly `name`, or nullptr.
const IppAttribute* find_in_group(const IppReplyGroup& group, std::string_view name);

}  // namespace tolv
