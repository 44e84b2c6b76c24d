/*
 * Builds and inspects IPP messages for tests, either through libcups or byte by byte where a test
 * needs control of the encoding. Helpers that inspect a message first send it through the
 * project's own encoder and decoder, so tests see what a receiver would see. A failed conversion
 * is recorded as a test failure and yields an empty result, so the test runs on instead of
 * stopping there.
 */
#include "tolv_test/ipp_messages.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace tolv_test {
namespace {

// Turns one value into text that tests can compare, choosing the libcups getter by the value's tag
// because each getter serves only its own syntaxes.
std::string value_text(ipp_attribute_t* attribute, int index) {
  const ipp_tag_t tag = ippGetValueTag(attribute);
  switch (tag) {
    case IPP_TAG_INTEGER:
    case IPP_TAG_ENUM:
      return std::to_string(ippGetInteger(attribute, index));
    case IPP_TAG_BOOLEAN:
      return ippGetBoolean(attribute, index) ? "true" : "false";
    case IPP_TAG_STRING: {
      int length = 0;
      const void* data = ippGetOctetString(attribute, index, &length);
      // The explicit length keeps zero bytes inside an octet string.
      return std::string(static_cast<const char*>(data), static_cast<std::size_t>(length));
    }
    case IPP_TAG_RESOLUTION: {
      int feed = 0;
      ipp_res_t units = IPP_RES_PER_INCH;
      const int cross = ippGetResolution(attribute, index, &feed, &units);
      // Units appear as the numeric libcups enum, so 600 by 600 per inch reads "600x600/3".
      return fmt::format("{}x{}/{}", cross, feed, static_cast<int>(units));
    }
    case IPP_TAG_RANGE: {
      int upper = 0;
      const int lower = ippGetRange(attribute, index, &upper);
      return fmt::format("{}-{}", lower, upper);
    }
    // Recurses into the members, separating them by spaces and multiple values by commas:
    // "{x-dimension=21000 y-dimension=29700}".
    case IPP_TAG_BEGIN_COLLECTION: {
      ipp_t* collection = ippGetCollection(attribute, index);
      std::string out = "{";
      bool first = true;
      for (ipp_attribute_t* member = ippFirstAttribute(collection); member != nullptr;
           member = ippNextAttribute(collection)) {
        if (!first) out += " ";
        first = false;
        out += ippGetName(member);
        out += "=";
        for (int i = 0; i < ippGetCount(member); ++i) out += (i ? "," : "") + value_text(member, i);
      }
      return out + "}";
    }
    default: {
      // Language tags are not asked for. Values without text, such as dates or out-of-band values,
      // give null here and become an empty string.
      const char* text = ippGetString(attribute, index, nullptr);
      return text != nullptr ? text : "";
    }
  }
}

}  // namespace

// IPP requires charset and natural language as the first two operation attributes, in this order,
// so further attributes must be added after this call.
tolv::IppMessage ipp_reply(std::uint16_t status) {
  tolv::IppMessage reply = tolv::new_ipp_message(status);
  ippAddString(reply.get(), IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset", nullptr, "utf-8");
  ippAddString(reply.get(), IPP_TAG_OPERATION, IPP_TAG_LANGUAGE, "attributes-natural-language", nullptr,
               "en");
  return reply;
}

// Adds only what is given. libcups copies the URI text, so the argument need not outlive the call.
void add_job_identifiers(ipp_t* reply, std::optional<int> job_id, std::optional<std::string> job_uri) {
  if (job_uri) ippAddString(reply, IPP_TAG_JOB, IPP_TAG_URI, "job-uri", nullptr, job_uri->c_str());
  if (job_id) ippAddInteger(reply, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", *job_id);
}

std::string encode_ipp(ipp_t* message) {
  auto bytes = tolv::encode_ipp_message(message);
  EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error());
  return bytes ? *bytes : std::string();
}

// On failure the result is an empty message rather than null, so callers can use it without a
// check.
tolv::IppMessage decode_ipp(std::string_view bytes) {
  auto message = tolv::decode_ipp_message(bytes);
  EXPECT_TRUE(message.has_value()) << (message ? "" : message.error());
  return message ? std::move(*message) : tolv::IppMessage(ippNew());
}

namespace {
// Big-endian, as IPP requires: 0x0102 becomes 01 02. Only the low 16 bits are written, so lengths
// must stay below 65536.
void put16(std::string& out, std::size_t value) {
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
  out.push_back(static_cast<char>(value & 0xFF));
}
}  // namespace

// Writes the eight-byte header of version 2.0, status and request id. Status 0 with id 1 gives 02
// 00 00 00 00 00 00 01.
IppWire::IppWire(std::uint16_t status, int request_id) {
  // The explicit length is needed because the second byte is zero and would end a C string.
  bytes_ = std::string("\x02\x00", 2);
  put16(bytes_, status);
  const auto id = static_cast<std::uint32_t>(request_id);
  put16(bytes_, id >> 16);
  put16(bytes_, id & 0xFFFF);
}

// Neither tag nor order is checked, so a test can also build messages that break the rules.
IppWire& IppWire::group(std::uint8_t tag) {
  bytes_.push_back(static_cast<char>(tag));
  return *this;
}

// Writes tag, name length, name, value length and value: tag 0x44, name "a", value "xy" gives 44
// 00 01 61 00 02 78 79. An empty name adds another value to the attribute before it.
IppWire& IppWire::value(std::uint8_t tag, std::string_view name, std::string_view bytes) {
  bytes_.push_back(static_cast<char>(tag));
  put16(bytes_, name.size());
  bytes_.append(name);
  put16(bytes_, bytes.size());
  bytes_.append(bytes);
  return *this;
}

IppWire& IppWire::integer(std::uint8_t tag, std::string_view name, std::int32_t number) {
  // Going through unsigned gives the two's complement bytes, so -1 is written as FF FF FF FF.
  const auto u = static_cast<std::uint32_t>(number);
  std::string be;
  put16(be, u >> 16);
  put16(be, u & 0xFFFF);
  return value(tag, name, be);
}

IppWire& IppWire::operation_group() {
  return group(0x01)
      .text(0x47, "attributes-charset", "utf-8")
      .text(0x48, "attributes-natural-language", "en");
}

// Appends the end-of-attributes tag to a copy, so the builder can be extended and ended again.
std::string IppWire::end() const { return bytes_ + '\x03'; }

tolv::IppReply wire_reply(ipp_t* message) {
  auto reply = tolv::read_ipp_reply(encode_ipp(message));
  EXPECT_TRUE(reply.has_value()) << (reply ? "" : reply.error());
  return reply ? std::move(*reply) : tolv::IppReply{};
}

// Sends a single attribute through a message of its own, so the first attribute of the first group
// in the reply is the one wanted. A failed round trip gives an empty attribute.
tolv::IppAttribute wire_attribute(ipp_attribute_t* attribute) {
  tolv::IppMessage holder = tolv::new_ipp_message(0);
  const ipp_tag_t tag = ippGetValueTag(attribute);
  if (tag == IPP_TAG_TEXTLANG || tag == IPP_TAG_NAMELANG) {
    // libcups 2.4's ippCopyAttribute loses the texts of these two syntaxes.
    const char* language = nullptr;
    std::vector<const char*> texts;
    // The values share one language, so it is read only with the first.
    for (int i = 0; i < ippGetCount(attribute); ++i)
      texts.push_back(ippGetString(attribute, i, i == 0 ? &language : nullptr));
    ippAddStrings(holder.get(), ippGetGroupTag(attribute), tag, ippGetName(attribute),
                  static_cast<int>(texts.size()), language, texts.data());
  } else {
    ippCopyAttribute(holder.get(), attribute, 0);
  }
  const tolv::IppReply reply = wire_reply(holder.get());
  if (reply.groups.empty() || reply.groups.front().attributes.empty()) return {};
  // The attribute's name and values point into its reply, which stays for the test process.
  static std::vector<tolv::IppReply> kept;
  // Grows by one reply on each successful call. It has no lock, so calls must not overlap.
  kept.push_back(reply);
  return kept.back().groups.front().attributes.front();
}

std::vector<SeenAttribute> seen_attributes(ipp_t* message) {
  // The listed attributes point into this message, so it has to live through the loop; names and
  // values are copied out as strings.
  tolv::IppMessage wire = decode_ipp(encode_ipp(message));
  std::vector<SeenAttribute> out;
  for (const tolv::IppGroup& group : tolv::ipp_groups(wire.get())) {
    for (ipp_attribute_t* attribute : group.attributes) {
      SeenAttribute seen;
      seen.group = group.tag;
      seen.name = ippGetName(attribute);
      seen.value_tag = ippGetValueTag(attribute);
      for (int i = 0; i < ippGetCount(attribute); ++i) seen.values.push_back(value_text(attribute, i));
      out.push_back(std::move(seen));
    }
  }
  return out;
}

// The group is part of the match because the same name may occur in several groups. The first
// match is returned as a copy.
std::optional<SeenAttribute> seen_attribute(const std::vector<SeenAttribute>& attributes, ipp_tag_t group,
                                            std::string_view name) {
  for (const SeenAttribute& attribute : attributes) {
    if (attribute.group == group && attribute.name == name) return attribute;
  }
  return std::nullopt;
}

// Keeps message order and duplicates. The group is its numeric tag, so the charset in the
// operation group reads "1:attributes-charset".
std::vector<std::string> seen_names(const std::vector<SeenAttribute>& attributes) {
  std::vector<std::string> names;
  for (const SeenAttribute& attribute : attributes) {
    names.push_back(fmt::format("{}:{}", static_cast<int>(attribute.group), attribute.name));
  }
  return names;
}

}  // namespace tolv_test
