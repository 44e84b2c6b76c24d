/*
 * Parses an IPP reply into two flat arrays of records, one for attributes and one for values,
 * whose names and texts point into a single kept copy of the message. Nothing is copied or
 * allocated for the reply until a counting walk has accepted the bytes; a second walk then fills
 * the arrays. The reply holds that storage, and so keeps its views usable. Bytes that fail are
 * re-framed and read once more. A value's tag decides what its data pointer refers to, which is
 * why the accessors at the end check it first.
 */
#include "print_core/ipp_client/ipp_reply.hpp"

#include <fmt/format.h>

#include <optional>

#include "ipp_client/ipp_framing.hpp"

namespace tolv {

namespace detail {

// Records point into `bytes` and into both vectors, so none of the three may be resized or changed
// once filling has begun.
struct IppReplyStorage {
  std::string bytes;
  std::vector<IppAttribute> attributes;
  std::vector<IppValue> values;
};

namespace {

constexpr unsigned char kEndOfAttributes = 0x03;
constexpr unsigned char kFirstValueTag = 0x10;
constexpr unsigned char kExtension = 0x7F;
// Collections nest; real printers use two or three levels.
constexpr int kMostCollectionDepth = 32;

// Five bytes are the shortest value: a tag, a name length of two bytes and a value length of two
// bytes, both zero.
static_assert(sizeof(IppValue) <= 32, "a value record stays small: a reply may hold one per five bytes");

}  // namespace

// A tag-length-value reader over one message, run twice over the same bytes: the first walk
// checks the message and counts the records of every list (a group's attributes, an attribute's
// values, a collection's members), the second fills arrays of exactly that size. Both walks
// take the same steps, so they open the lists in the same order and fail at the same byte.
class IppReplyReader {
 public:
  explicit IppReplyReader(std::string_view bytes) : bytes_(bytes) {}

  // Reads the message at the start of `bytes`. `owned`, when given, holds those bytes already
  // and becomes the reply's copy; else the message (without what follows its end) is copied,
  // once it is known to read.
  static Result<IppReply, std::string> read(std::string_view bytes, std::string* owned) {
    IppReplyReader counter(bytes);
    IppReply reply;
    if (auto failure = counter.walk(reply)) return fail(std::move(*failure));
    auto storage = std::make_shared<IppReplyStorage>();
    // The counter stopped on the end tag, so + 1 keeps that tag for the second walk to stop at.
    // When `owned` is moved, `bytes` may no longer be valid; nothing below uses it.
    storage->bytes = owned != nullptr ? std::move(*owned) : std::string(bytes.substr(0, counter.pos_ + 1));
    storage->attributes.resize(counter.attribute_count_);
    storage->values.resize(counter.value_count_);
    // Reads the stored copy, not the caller's bytes, because every view made from here on goes
    // into the reply.
    IppReplyReader filler(storage->bytes);
    filler.storage_ = storage.get();
    filler.list_sizes_ = std::move(counter.list_sizes_);
    // Filling does not count attributes; the limit check in the second walk sees the total that
    // has already passed.
    filler.attribute_count_ = counter.attribute_count_;
    // The counting walk has added its groups too; starting afresh keeps them from appearing twice.
    reply = IppReply{};
    filler.walk(reply);
    // A group tag directly followed by another tag, or by the end, leaves a group with nothing in
    // it.
    std::erase_if(reply.groups, [](const IppReplyGroup& g) { return g.attributes.empty(); });
    reply.storage = std::move(storage);
    return reply;
  }

 private:
  // Both views point into the message being walked.
  struct Field {
    unsigned char tag = 0;
    std::string_view name;
    std::string_view value;
  };

  // One list: its number in opening order, where its records start and how many are in.
  struct List {
    std::size_t number = 0;
    std::size_t first = 0;
    std::size_t used = 0;
  };

  bool filling() const { return storage_ != nullptr; }

  // Reserves a list's whole range as it opens, so its records stay adjacent even when nested lists
  // open before it is full. For a group of two attributes, the first a collection with three
  // members, the group takes attribute slots 0 and 1 and the members 2 to 4, although the members
  // are read before the second attribute.
  List open_list(std::size_t& next_record) {
    List list{next_list_++, 0, 0};
    if (filling()) {
      list.first = next_record;
      next_record += list_sizes_[list.number];
    } else {
      list_sizes_.push_back(0);
    }
    return list;
  }
  List open_attributes() { return open_list(next_attribute_); }
  List open_values() { return open_list(next_value_); }

  // Adds one record to the list: its slot when filling, else nullptr after counting it.
  IppAttribute* add_attribute(List& list) {
    ++list.used;
    if (filling()) return &storage_->attributes[list.first + list.used - 1];
    ++list_sizes_[list.number];
    ++attribute_count_;
    return nullptr;
  }
  // The record is copied in after it is decoded, so a collection's value already refers to its
  // finished member list.
  void add_value(List& list, const IppValue& value) {
    ++list.used;
    if (filling()) {
      storage_->values[list.first + list.used - 1] = value;
      return;
    }
    ++list_sizes_[list.number];
    ++value_count_;
  }
  // Lists have no records while counting, so the result is then empty.
  IppList<IppAttribute> attributes_of(const List& list) const {
    return filling() ? IppList<IppAttribute>(storage_->attributes.data() + list.first, list.used)
                     : IppList<IppAttribute>();
  }
  IppList<IppValue> values_of(const List& list) const {
    return filling() ? IppList<IppValue>(storage_->values.data() + list.first, list.used) : IppList<IppValue>();
  }

  // The message into `reply`; the failure's text, if any.
  std::optional<std::string> walk(IppReply& reply) {
    // The fixed header is two version bytes, two of status and four of request id.
    if (bytes_.size() < 8) return failure("header");
    reply.major = byte(0);
    reply.minor = byte(1);
    reply.status = static_cast<std::uint16_t>(be16(2));
    reply.request_id = static_cast<std::int32_t>(be32(4));
    pos_ = 8;
    bool in_group = false;
    List group;
    List values;
    IppAttribute* attribute = nullptr;
    // The records of the open attribute and group are made visible as they close.
    const auto close_attribute = [&] {
      if (attribute != nullptr) attribute->values = values_of(values);
    };
    const auto close_group = [&] {
      close_attribute();
      if (in_group) reply.groups.back().attributes = attributes_of(group);
    };
    for (;;) {
      if (pos_ >= bytes_.size()) return failure("end of the attributes");
      const unsigned char tag = byte(pos_);
      if (tag == kEndOfAttributes) break;
      // A delimiter is a single byte and opens a new group, even if its tag equals that of the
      // group before.
      if (tag < kFirstValueTag) {
        close_group();
        ++pos_;
        reply.groups.push_back(IppReplyGroup{static_cast<ipp_tag_t>(tag), {}});
        group = open_attributes();
        in_group = true;
        attribute = nullptr;
        continue;
      }
      if (!in_group) return failure("an attribute outside any group");
      Field field;
      if (!next_field(field)) return failure("an attribute");
      // Without a name the field goes on with the open value list. The check uses group.used
      // because `attribute` is null during the whole counting walk, and a value right after a
      // group tag has no attribute to join.
      if (field.name.empty()) {
        // An additional value of the attribute before it.
        if (group.used == 0) return failure("a value without an attribute");
        IppValue value;
        if (!decode_value(field, value, 0)) return failure("a value");
        add_value(values, value);
        continue;
      }
      close_attribute();
      attribute = add_attribute(group);
      // Checked after each attribute, so an oversized message stops the count before any records
      // are allocated.
      if (attribute_count_ > kMostIppAttributesPerReply) return failure("more attributes than a reply may hold");
      if (attribute != nullptr) attribute->name = field.name;
      values = open_values();
      IppValue value;
      if (!decode_value(field, value, 0)) return failure("a value");
      add_value(values, value);
    }
    // The last attribute and group have no following tag to close them.
    close_group();
    return std::nullopt;
  }

  unsigned char byte(std::size_t at) const { return static_cast<unsigned char>(bytes_[at]); }
  // No bounds check here or in be32; callers first make sure that the bytes exist.
  std::uint32_t be16(std::size_t at) const { return (std::uint32_t{byte(at)} << 8) | byte(at + 1); }
  std::uint32_t be32(std::size_t at) const { return (be16(at) << 16) | be16(at + 2); }

  std::string failure(std::string_view what) const {
    return fmt::format("malformed IPP message ({} at byte {} of {})", what, pos_, bytes_.size());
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

  // Big-endian two's complement: FF FF FF FE gives -2. Callers have checked that four bytes are
  // there.
  static std::int32_t signed32(std::string_view v, std::size_t at) {
    std::uint32_t u = 0;
    for (std::size_t i = 0; i < 4; ++i) u = (u << 8) | static_cast<unsigned char>(v[at + i]);
    return static_cast<std::int32_t>(u);
  }

  // Stores a pointer, not a copy. A field's length has 16 bits, so the size fits.
  static void set_text(IppValue& value, std::string_view text) {
    value.data_ = text.data();
    value.size_ = static_cast<std::uint32_t>(text.size());
  }

  // Fixed-size syntaxes must have exactly their length; a wrong one fails the whole message, not
  // just this value. `depth` is the number of collections around the value.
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
        // Every nonzero byte counts as true.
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
        // The eleven bytes are kept undecoded and come out through text().
        if (v.size() != 11) return false;
        set_text(value, v);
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
        // Only the language's size is stored, since its bytes lie just before the text's two
        // length bytes. In 00 02 "en" 00 02 "Hi" the text starts at 6 and the language at 6 - 2 -
        // 2 = 2.
        value.language_size_ = static_cast<std::uint16_t>(language);
        set_text(value, v.substr(4 + language, text));
        return true;
      }
      case IPP_TAG_BEGIN_COLLECTION:
        // Bounds the recursion: 32 nested collections are read, and a 33rd fails the message
        // before it can use more stack.
        return depth < kMostCollectionDepth && read_collection(value, depth + 1);
      case IPP_TAG_END_COLLECTION:
      case IPP_TAG_MEMBERNAME:
        return false;  // only inside a collection
      default:
        // Strings, octetString, out-of-band values and syntaxes this reader does not know keep
        // their bytes; the value readers decide what they give.
        set_text(value, v);
        return true;
    }
  }

  // memberAttrName, then the member's values (all without names), until endCollection.
  bool read_collection(IppValue& collection, int depth) {
    // Opened before any member is read, so nested collections get later slots. A member's value
    // list opens with its name.
    List members = open_attributes();
    List values;
    IppAttribute* member = nullptr;
    const auto close_member = [&] {
      if (member != nullptr) member->values = values_of(values);
    };
    for (;;) {
      Field field;
      // Inside a collection the name part of each field is empty; a member's name arrives as the
      // value of a memberAttrName field.
      if (!next_field(field) || !field.name.empty()) return false;
      if (field.tag == IPP_TAG_END_COLLECTION) {
        close_member();
        const auto list = attributes_of(members);
        collection.data_ = list.begin();
        collection.size_ = static_cast<std::uint32_t>(list.size());
        return true;
      }
      if (field.tag == IPP_TAG_MEMBERNAME) {
        close_member();
        member = add_attribute(members);
        if (attribute_count_ > kMostIppAttributesPerReply) return false;
        if (member != nullptr) member->name = field.value;
        values = open_values();
        continue;
      }
      // A value needs a member name before it, and a group tag cannot appear before endCollection.
      // A member without values is accepted and gets an empty list.
      if (field.tag < kFirstValueTag || members.used == 0) return false;
      IppValue value;
      if (!decode_value(field, value, depth)) return false;
      add_value(values, value);
    }
  }

  std::string_view bytes_;
  std::size_t pos_ = 0;
  IppReplyStorage* storage_ = nullptr;  // null while counting
  // Sizes of attribute and value lists alike, indexed by the list's number. Both walks number the
  // two kinds together, while their records have separate cursors.
  std::vector<std::uint32_t> list_sizes_;
  std::size_t next_list_ = 0;
  std::size_t next_attribute_ = 0;
  std::size_t next_value_ = 0;
  std::size_t attribute_count_ = 0;
  std::size_t value_count_ = 0;
};

}  // namespace detail

// A collection's data pointer leads to attribute records, so it must not be read as characters.
// Values without stored bytes give an empty view.
std::string_view IppValue::text() const {
  if (tag == IPP_TAG_BEGIN_COLLECTION || data_ == nullptr) return {};
  return {static_cast<const char*>(data_), size_};
}

// Steps back from the text over its length bytes, so it relies on the original framing still lying
// in the stored bytes.
std::string_view IppValue::language() const {
  if ((tag != IPP_TAG_TEXTLANG && tag != IPP_TAG_NAMELANG) || data_ == nullptr) return {};
  return {static_cast<const char*>(data_) - 2 - language_size_, language_size_};
}

IppList<IppAttribute> IppValue::members() const {
  if (tag != IPP_TAG_BEGIN_COLLECTION || data_ == nullptr) return {};
  return {static_cast<const IppAttribute*>(data_), size_};
}

Result<IppReply, std::string> read_ipp_reply(std::string_view bytes) {
  if (bytes.size() < 9) {
    return fail(fmt::format("message of {} bytes is shorter than an IPP header", bytes.size()));
  }
  auto strict = detail::IppReplyReader::read(bytes, nullptr);
  if (strict) return strict;
  if (auto repaired = detail::repair_ipp_framing(bytes)) {
    const std::string_view view = *repaired;
    // `view` and the owned string are the same bytes: they are moved into the reply, not copied
    // again. If this read fails too, the caller gets the failure for the bytes it passed.
    if (auto lenient = detail::IppReplyReader::read(view, &*repaired)) return lenient;
  }
  return strict;
}

// The pointer goes into the reply's own group list and must not outlive it. Groups without
// attributes were removed while reading, so they are not found.
const IppReplyGroup* first_reply_group(const IppReply& reply, ipp_tag_t tag) {
  for (const IppReplyGroup& group : reply.groups) {
    if (group.tag == tag) return &group;
  }
  return nullptr;
}

// Names compare exactly; of duplicates the first is returned.
const IppAttribute* find_in_group(const IppReplyGroup& group, std::string_view name) {
  for (const IppAttribute& attribute : group.attributes) {
    if (attribute.name == name) return &attribute;
  }
  return nullptr;
}

}  // namespace tolv
