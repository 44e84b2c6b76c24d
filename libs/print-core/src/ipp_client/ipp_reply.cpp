#include "print_core/ipp_client/ipp_reply.hpp"

#include <fmt/format.h>

#include "ipp_client/ipp_framing.hpp"

namespace tolv {
namespace {

constexpr unsigned char kEndOfAttributes = 0x03;
constexpr unsigned char kFirstValueTag = 0x10;
constexpr unsigned char kExtension = 0x7F;
// Collections nest; real printers use two or three levels.
constexpr int kMostCollectionDepth = 32;

// A tag-length-value reader over one message.
class WireReader {
 public:
  explicit WireReader(std::string_view bytes) : bytes_(bytes) {}

  Result<IppReply, std::string> read() {
    IppReply reply;
    if (bytes_.size() < 8) return failure("header");
    reply.major = byte(0);
    reply.minor = byte(1);
    reply.status = static_cast<std::uint16_t>(be16(2));
    reply.request_id = static_cast<std::int32_t>(be32(4));
    pos_ = 8;
    IppReplyGroup* group = nullptr;
    for (;;) {
      if (pos_ >= bytes_.size()) return failure("end of the attributes");
      const unsigned char tag = byte(pos_);
      if (tag == kEndOfAttributes) break;
      if (tag < kFirstValueTag) {
        ++pos_;
        reply.groups.push_back(IppReplyGroup{static_cast<ipp_tag_t>(tag), {}});
        group = &reply.groups.back();
        continue;
      }
      if (group == nullptr) return failure("an attribute outside any group");
      Field field;
      if (!next_field(field)) return failure("an attribute");
      if (field.name.empty()) {
        // An additional value of the attribute before it.
        if (group->attributes.empty()) return failure("a value without an attribute");
        IppValue value;
        if (!decode_value(field, value, 0)) return failure("a value");
        group->attributes.back().values.push_back(std::move(value));
        continue;
      }
      IppAttribute attribute;
      attribute.name = std::string(field.name);
      IppValue value;
      if (!decode_value(field, value, 0)) return failure("a value");
      attribute.values.push_back(std::move(value));
      group->attributes.push_back(std::move(attribute));
    }
    std::erase_if(reply.groups, [](const IppReplyGroup& g) { return g.attributes.empty(); });
    return reply;
  }

 private:
  struct Field {
    unsigned char tag = 0;
    std::string_view name;
    std::string_view value;
  };

  unsigned char byte(std::size_t at) const { return static_cast<unsigned char>(bytes_[at]); }
  std::uint32_t be16(std::size_t at) const { return (std::uint32_t{byte(at)} << 8) | byte(at + 1); }
  std::uint32_t be32(std::size_t at) const { return (be16(at) << 16) | be16(at + 2); }

  Failure<std::string> failure(std::string_view what) const {
    return fail(fmt::format("malformed IPP message ({} at byte {} of {})", what, pos_, bytes_.size()));
  }

  // tag, name-length, name, value-length, value
  bool next_field(Field& field) {
    const std::size_t n = bytes_.size();
    if (pos_ + 3 > n) return false;
    field.tag = byte(pos_);
    if (field.tag == kExtension) return false;  // no printer sends extended tags
    const std::size_t name_length = be16(pos_ + 1);
    const std::size_t name_end = pos_ + 3 + name_length;
    if (name_end + 2 > n) return false;
    const std::size_t value_length = be16(name_end);
    const std::size_t value_end = name_end + 2 + value_length;
    if (value_end > n) return false;
    field.name = bytes_.substr(pos_ + 3, name_length);
    field.value = bytes_.substr(name_end + 2, value_length);
    pos_ = value_end;
    return true;
  }

  static std::int32_t signed32(std::string_view v, std::size_t at) {
    std::uint32_t u = 0;
    for (std::size_t i = 0; i < 4; ++i) u = (u << 8) | static_cast<unsigned char>(v[at + i]);
    return static_cast<std::int32_t>(u);
  }

  bool decode_value(const Field& field, IppValue& value, int depth) {
    value.tag = static_cast<ipp_tag_t>(field.tag);
    const std::string_view v = field.value;
    switch (field.tag) {
      case IPP_TAG_INTEGER:
      case IPP_TAG_ENUM:
        if (v.size() != 4) return false;
        value.integer = signed32(v, 0);
        return true;
      case IPP_TAG_BOOLEAN:
        if (v.size() != 1) return false;
        value.integer = v[0] != 0 ? 1 : 0;
        return true;
      case IPP_TAG_RANGE:
        if (v.size() != 8) return false;
        value.integer = signed32(v, 0);
        value.upper = signed32(v, 4);
        return true;
      case IPP_TAG_RESOLUTION:
        if (v.size() != 9) return false;
        value.integer = signed32(v, 0);
        value.upper = signed32(v, 4);
        value.units = static_cast<std::uint8_t>(v[8]);
        return true;
      case IPP_TAG_DATE:
        if (v.size() != 11) return false;
        value.text = std::string(v);
        return true;
      case IPP_TAG_TEXTLANG:
      case IPP_TAG_NAMELANG: {
        if (v.size() < 4) return false;
        const std::size_t language =
            (std::size_t{static_cast<unsigned char>(v[0])} << 8) | static_cast<unsigned char>(v[1]);
        if (2 + language + 2 > v.size()) return false;
        const std::size_t text = (std::size_t{static_cast<unsigned char>(v[2 + language])} << 8) |
                                 static_cast<unsigned char>(v[3 + language]);
        if (4 + language + text != v.size()) return false;
        value.language = std::string(v.substr(2, language));
        value.text = std::string(v.substr(4 + language, text));
        return true;
      }
      case IPP_TAG_BEGIN_COLLECTION:
        return depth < kMostCollectionDepth && read_collection(value, depth + 1);
      case IPP_TAG_END_COLLECTION:
      case IPP_TAG_MEMBERNAME:
        return false;  // only inside a collection
      default:
        // Strings, octetString, out-of-band values and syntaxes this reader does not know keep
        // their bytes; the value readers decide what they give.
        value.text = std::string(v);
        return true;
    }
  }

  // memberAttrName, then the member's values (all without names), until endCollection.
  bool read_collection(IppValue& collection, int depth) {
    for (;;) {
      Field field;
      if (!next_field(field) || !field.name.empty()) return false;
      if (field.tag == IPP_TAG_END_COLLECTION) return true;
      if (field.tag == IPP_TAG_MEMBERNAME) {
        collection.members.push_back(IppAttribute{std::string(field.value), {}});
        continue;
      }
      if (field.tag < kFirstValueTag || collection.members.empty()) return false;
      IppValue value;
      if (!decode_value(field, value, depth)) return false;
      collection.members.back().values.push_back(std::move(value));
    }
  }

  std::string_view bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<IppReply, std::string> read_ipp_reply(std::string_view bytes) {
  if (bytes.size() < 9) {
    return fail(fmt::format("message of {} bytes is shorter than an IPP header", bytes.size()));
  }
  auto strict = WireReader(bytes).read();
  if (strict) return strict;
  if (const auto repaired = detail::repair_ipp_framing(bytes)) {
    if (auto lenient = WireReader(*repaired).read()) return lenient;
  }
  return strict;
}

const IppReplyGroup* first_reply_group(const IppReply& reply, ipp_tag_t tag) {
  for (const IppReplyGroup& group : reply.groups) {
    if (group.tag == tag) return &group;
  }
  return nullptr;
}

const IppAttribute* find_in_group(const IppReplyGroup& group, std::string_view name) {
  for (const IppAttribute& attribute : group.attributes) {
    if (attribute.name == name) return &attribute;
  }
  return nullptr;
}

}  // namespace tolv
