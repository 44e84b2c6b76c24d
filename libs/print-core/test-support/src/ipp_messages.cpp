#include "tolv_test/ipp_messages.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace tolv_test {
namespace {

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
      return std::string(static_cast<const char*>(data), static_cast<std::size_t>(length));
    }
    case IPP_TAG_RESOLUTION: {
      int feed = 0;
      ipp_res_t units = IPP_RES_PER_INCH;
      const int cross = ippGetResolution(attribute, index, &feed, &units);
      return fmt::format("{}x{}/{}", cross, feed, static_cast<int>(units));
    }
    case IPP_TAG_RANGE: {
      int upper = 0;
      const int lower = ippGetRange(attribute, index, &upper);
      return fmt::format("{}-{}", lower, upper);
    }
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
      const char* text = ippGetString(attribute, index, nullptr);
      return text != nullptr ? text : "";
    }
  }
}

}  // namespace

tolv::IppMessage ipp_reply(std::uint16_t status) {
  tolv::IppMessage reply = tolv::new_ipp_message(status);
  ippAddString(reply.get(), IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset", nullptr, "utf-8");
  ippAddString(reply.get(), IPP_TAG_OPERATION, IPP_TAG_LANGUAGE, "attributes-natural-language", nullptr,
               "en");
  return reply;
}

void add_job_identifiers(ipp_t* reply, std::optional<int> job_id, std::optional<std::string> job_uri) {
  if (job_uri) ippAddString(reply, IPP_TAG_JOB, IPP_TAG_URI, "job-uri", nullptr, job_uri->c_str());
  if (job_id) ippAddInteger(reply, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", *job_id);
}

std::string encode_ipp(ipp_t* message) {
  auto bytes = tolv::encode_ipp_message(message);
  EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error());
  return bytes ? *bytes : std::string();
}

tolv::IppMessage decode_ipp(std::string_view bytes) {
  auto message = tolv::decode_ipp_message(bytes);
  EXPECT_TRUE(message.has_value()) << (message ? "" : message.error());
  return message ? std::move(*message) : tolv::IppMessage(ippNew());
}

std::vector<SeenAttribute> seen_attributes(ipp_t* message) {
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

std::optional<SeenAttribute> seen_attribute(const std::vector<SeenAttribute>& attributes, ipp_tag_t group,
                                            std::string_view name) {
  for (const SeenAttribute& attribute : attributes) {
    if (attribute.group == group && attribute.name == name) return attribute;
  }
  return std::nullopt;
}

std::vector<std::string> seen_names(const std::vector<SeenAttribute>& attributes) {
  std::vector<std::string> names;
  for (const SeenAttribute& attribute : attributes) {
    names.push_back(fmt::format("{}:{}", static_cast<int>(attribute.group), attribute.name));
  }
  return names;
}

}  // namespace tolv_test
