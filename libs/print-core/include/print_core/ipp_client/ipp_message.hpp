// IPP messages (RFC 8010) held in libcups' ipp_t, used only as an in-memory codec: encoding
// to bytes, decoding from bytes, and reading a decoded message group by group.
#pragma once

#include <cups/ipp.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/result.hpp"

namespace tolv {

struct IppDeleter {
  void operator()(ipp_t* ipp) const noexcept { ippDelete(ipp); }
};

// Owns one ipp_t (a request being built or a decoded reply).
using IppMessage = std::unique_ptr<ipp_t, IppDeleter>;

// A message with version 2.0, the given operation or status code and request id, no attributes.
IppMessage new_ipp_message(std::uint16_t operation_or_status, int request_id = 1);

// Encodes a message. The operation group comes first with attributes-charset,
// attributes-natural-language, printer-uri and job-id leading in that order, then the other
// groups in order of first use; attributes keep the order in which they were added. The
// error text names what the codec refused.
Result<std::string, std::string> encode_ipp_message(ipp_t* message);

// Decodes one whole message; bytes after the end-of-attributes tag (a document) are ignored.
Result<IppMessage, std::string> decode_ipp_message(std::string_view bytes);

// One attribute group of a decoded message, in wire order.
struct IppGroup {
  ipp_tag_t tag = IPP_TAG_ZERO;
  std::vector<ipp_attribute_t*> attributes;
};

// The attribute groups of a message; consecutive groups with the same tag stay apart.
std::vector<IppGroup> ipp_groups(ipp_t* message);

// The first group with `tag`, or nullptr.
const IppGroup* first_ipp_group(const std::vector<IppGroup>& groups, ipp_tag_t tag);

// The first attribute of `group` named exactly `name`, or nullptr.
ipp_attribute_t* find_in_group(const IppGroup& group, std::string_view name);

}  // namespace tolv
