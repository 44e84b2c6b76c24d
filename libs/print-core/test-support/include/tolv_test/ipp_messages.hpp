// IPP messages for tests: canned replies built with libcups, and readable views of the
// requests a client sent, so that tests can state what went on the wire.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/ipp_client/ipp_message.hpp"
#include "print_core/ipp_client/ipp_reply.hpp"

namespace tolv_test {

// A reply with the given status and an operation group of charset "utf-8" and language "en".
tolv::IppMessage ipp_reply(std::uint16_t status);

// Adds job-id and/or job-uri to the reply's job-attributes group.
void add_job_identifiers(ipp_t* reply, std::optional<int> job_id, std::optional<std::string> job_uri);

// Encodes or decodes, failing the test (and returning empty) when the codec refuses.
std::string encode_ipp(ipp_t* message);
tolv::IppMessage decode_ipp(std::string_view bytes);

// A message built with libcups as the reply reader reads it from the wire.
tolv::IppReply wire_reply(ipp_t* message);
// One attribute as the reply reader reads it (sent alone in a job-attributes group); the reply
// it points into is kept until the test process ends.
tolv::IppAttribute wire_attribute(ipp_attribute_t* attribute);

// An IPP message written byte by byte, for what libcups cannot build (a 1setOf whose members
// differ in syntax, broken framing). Values follow RFC 8010's tag, name, value layout; a value
// with an empty name adds a member to the attribute before it.
class IppWire {
 public:
  explicit IppWire(std::uint16_t status = 0x0000, int request_id = 1);
  IppWire& group(std::uint8_t tag);
  IppWire& value(std::uint8_t tag, std::string_view name, std::string_view bytes);
  IppWire& integer(std::uint8_t tag, std::string_view name, std::int32_t number);
  IppWire& text(std::uint8_t tag, std::string_view name, std::string_view text) {
    return value(tag, name, text);
  }
  IppWire& no_value(std::string_view name) { return value(0x13, name, ""); }
  // The usual operation group: charset "utf-8", language "en".
  IppWire& operation_group();
  std::string end() const;  // the bytes with the end-of-attributes tag
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// One attribute as a test sees it: group, name, value tag and the values as texts
// (integers in decimal, collections as "{member=value ...}").
struct SeenAttribute {
  ipp_tag_t group = IPP_TAG_ZERO;
  std::string name;
  ipp_tag_t value_tag = IPP_TAG_ZERO;
  std::vector<std::string> values;
};

// The attributes of a message in wire order (decode of its encoding).
std::vector<SeenAttribute> seen_attributes(ipp_t* message);

// The first attribute named `name` in `group`, if any.
std::optional<SeenAttribute> seen_attribute(const std::vector<SeenAttribute>& attributes, ipp_tag_t group,
                                            std::string_view name);

// "group-tag:name" for each attribute, in wire order; handy to assert ordering.
std::vector<std::string> seen_names(const std::vector<SeenAttribute>& attributes);

}  // namespace tolv_test
