/*
 * Builds IPP messages and carries them to and from bytes through libcups. Encoding never writes
 * the caller's message: it deep-copies it into wire order, then steps ippWriteIO into a string.
 * Decoding steps ippReadIO over the bytes, and only after a failure rebuilds the framing and tries
 * once more. The group helpers return pointers that the message still owns, so they are good only
 * while that message lives.
 */
#include "print_core/ipp_client/ipp_message.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "ipp_client/ipp_framing.hpp"

namespace tolv {
namespace {

struct WriteSink {
  std::string bytes;
};

ssize_t write_to_sink(void* context, ipp_uchar_t* data, size_t length) {
  auto* sink = static_cast<WriteSink*>(context);
  sink->bytes.append(reinterpret_cast<const char*>(data), length);
  return static_cast<ssize_t>(length);
}

struct ReadSource {
  std::string_view bytes;
  std::size_t offset = 0;
};

// May give fewer bytes than asked for. The offset is kept outside libcups so that a failed read
// can report how far it got.
ssize_t read_from_source(void* context, ipp_uchar_t* data, size_t length) {
  auto* source = static_cast<ReadSource*>(context);
  const std::size_t available = source->bytes.size() - source->offset;
  const std::size_t count = length < available ? length : available;
  if (count == 0) return -1;  // the message ended early
  std::memcpy(data, source->bytes.data() + source->offset, count);
  source->offset += count;
  return static_cast<ssize_t>(count);
}

// Must name the same attributes as the list in normalized_copy: one named only here would be lost
// from the copy, one named only there would be copied twice.
bool is_leading_operation_attribute(const char* name) {
  return std::strcmp(name, "attributes-charset") == 0 ||
         std::strcmp(name, "attributes-natural-language") == 0 || std::strcmp(name, "printer-uri") == 0 ||
         std::strcmp(name, "job-uri") == 0 || std::strcmp(name, "job-id") == 0;
}

// Big-endian, so 01 02 gives 258. There is no bounds check: the caller makes sure that at + 1 is
// inside the view.
std::uint16_t be16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                    static_cast<unsigned char>(bytes[at + 1]));
}

// Keeps the low 16 bits only, so callers bound the value by 0xFFFF first.
void put_be16(std::string& out, std::size_t value) {
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
  out.push_back(static_cast<char>(value & 0xFF));
}

constexpr unsigned char kEndOfAttributes = 0x03;
// Tags below this stand alone as one byte; from here on a tag is followed by a name and a value,
// each with a two-byte length.
constexpr unsigned char kFirstValueTag = 0x10;
constexpr unsigned char kBegCollection = 0x34;
constexpr unsigned char kTextWithLanguage = 0x35;
constexpr unsigned char kNameWithLanguage = 0x36;
constexpr unsigned char kExtensionTag = 0x7F;

// The message is complete only in the DATA state. The step limit ends the loop should libcups stay
// in some other state without reporting an error.
Result<IppMessage, std::string> read_ipp(std::string_view bytes) {
  ReadSource source{bytes, 0};
  IppMessage message(ippNew());
  ipp_state_t state = IPP_STATE_IDLE;
  for (int step = 0; step < 1'000'000; ++step) {
    state = ippReadIO(&source, read_from_source, 1, nullptr, message.get());
    if (state == IPP_STATE_DATA || state == IPP_STATE_ERROR) break;
  }
  if (state != IPP_STATE_DATA) {
    return fail(fmt::format("malformed IPP message (stopped at byte {} of {})", source.offset, bytes.size()));
  }
  return message;
}

// Declared ahead because it and copy_attribute call each other, once per level of nested
// collections.
IppMessage sorted_collection(ipp_t* collection);

// Appends a deep copy of `attribute`, its collection members in ascending name order as
// RFC 8010 readers expect; libcups keeps them in the order they were added.
// libcups 2.4's ippCopyAttribute loses the text of textWithLanguage and nameWithLanguage
// values; those are added afresh with their language.
ipp_attribute_t* copy_language_strings(ipp_t* destination, ipp_attribute_t* attribute) {
  const char* language = nullptr;
  std::vector<const char*> texts;
  for (int i = 0; i < ippGetCount(attribute); ++i) {
    // ippAddStrings takes a single language for all values, so it is asked for once, with the
    // first value.
    const char* text = ippGetString(attribute, i, i == 0 ? &language : nullptr);
    // A missing text becomes an empty one, which keeps the number and positions of the values.
    texts.push_back(text != nullptr ? text : "");
  }
  return ippAddStrings(destination, ippGetGroupTag(attribute), ippGetValueTag(attribute),
                       ippGetName(attribute), static_cast<int>(texts.size()), language, texts.data());
}

void copy_attribute(ipp_t* destination, ipp_attribute_t* attribute) {
  const ipp_tag_t tag = ippGetValueTag(attribute);
  ipp_attribute_t* copy = tag == IPP_TAG_TEXTLANG || tag == IPP_TAG_NAMELANG
                              ? copy_language_strings(destination, attribute)
                              : ippCopyAttribute(destination, attribute, 0);
  if (copy == nullptr || ippGetValueTag(copy) != IPP_TAG_BEGIN_COLLECTION) return;
  for (int i = 0; i < ippGetCount(copy); ++i) {
    // The plain copy still has the old member order, so each collection in it is replaced by a
    // sorted one. Sorting copies members through copy_attribute, which reaches collections inside
    // collections.
    IppMessage sorted = sorted_collection(ippGetCollection(copy, i));
    ippSetCollection(destination, &copy, i, sorted.get());  // takes its own reference
  }
}

IppMessage sorted_collection(ipp_t* collection) {
  std::vector<ipp_attribute_t*> members;
  for (ipp_attribute_t* member = ippFirstAttribute(collection); member != nullptr;
       member = ippNextAttribute(collection)) {
    // Nameless entries are separators; strcmp below needs a name.
    if (ippGetName(member) != nullptr) members.push_back(member);
  }
  // Stable, so members with equal names keep their order.
  std::stable_sort(members.begin(), members.end(), [](ipp_attribute_t* a, ipp_attribute_t* b) {
    return std::strcmp(ippGetName(a), ippGetName(b)) < 0;
  });
  IppMessage sorted(ippNew());
  for (ipp_attribute_t* member : members) copy_attribute(sorted.get(), member);
  return sorted;
}

// Copies `source` into a new message in wire order: RFC 8011 wants the operation group first,
// led by charset, language, printer-uri and job-id; libcups writes attributes as added.
IppMessage normalized_copy(ipp_t* source) {
  IppMessage copy(ippNew());
  int minor = 0;
  const int major = ippGetVersion(source, &minor);
  ippSetVersion(copy.get(), major, minor);
  ippSetOperation(copy.get(), ippGetOperation(source));
  ippSetRequestId(copy.get(), ippGetRequestId(source));

  // These groups point into `source`, which has to stay unchanged until the copying is done.
  const std::vector<IppGroup> groups = ipp_groups(source);
  std::vector<ipp_attribute_t*> operation;
  for (const IppGroup& group : groups) {
    if (group.tag == IPP_TAG_OPERATION)
      operation.insert(operation.end(), group.attributes.begin(), group.attributes.end());
  }
  // Walks the names, not the attributes, so the order here is the order written. The break takes
  // the first attribute of each name; later duplicates are left out, as the loop below skips these
  // names.
  for (const char* leading :
       {"attributes-charset", "attributes-natural-language", "printer-uri", "job-uri", "job-id"}) {
    for (ipp_attribute_t* attribute : operation) {
      if (std::strcmp(ippGetName(attribute), leading) == 0) {
        copy_attribute(copy.get(), attribute);
        break;
      }
    }
  }
  for (ipp_attribute_t* attribute : operation) {
    if (!is_leading_operation_attribute(ippGetName(attribute))) copy_attribute(copy.get(), attribute);
  }

  // The other groups follow in the order their tags first appear, with equal tags brought
  // together: job, printer, job comes out as the attributes of both job groups, then the
  // printer's.
  std::vector<ipp_tag_t> order;
  for (const IppGroup& group : groups) {
    if (group.tag == IPP_TAG_OPERATION) continue;
    bool seen = false;
    for (ipp_tag_t tag : order) seen = seen || tag == group.tag;
    if (!seen) order.push_back(group.tag);
  }
  for (ipp_tag_t tag : order) {
    for (const IppGroup& group : groups) {
      if (group.tag != tag) continue;
      for (ipp_attribute_t* attribute : group.attributes) copy_attribute(copy.get(), attribute);
    }
  }
  return copy;
}

}  // namespace

namespace detail {

// Copies field by field behind the 8-byte header, and changes only the two cases it knows. The
// result ends at the end-of-attributes tag, so document data after it is not carried over. Each
// turn either returns or moves `pos` forward.
std::optional<std::string> repair_ipp_framing(std::string_view in) {
  if (in.size() < 8) return std::nullopt;
  std::string out(in.substr(0, 8));
  std::size_t pos = 8;
  const std::size_t n = in.size();
  while (true) {
    if (pos >= n) return std::nullopt;  // a message cut off stays unreadable
    const auto tag = static_cast<unsigned char>(in[pos]);
    if (tag == kEndOfAttributes) {
      out.push_back(static_cast<char>(kEndOfAttributes));
      return out;
    }
    if (tag < kFirstValueTag) {
      out.push_back(static_cast<char>(tag));
      ++pos;
      continue;
    }
    if (tag == kExtensionTag || pos + 3 > n) return std::nullopt;
    // The name starts after the tag and its two length bytes, so name_end is where the value's
    // length should stand.
    const std::size_t name_end = pos + 3 + be16(in, pos + 1);
    if (name_end + 2 > n) return std::nullopt;
    const std::size_t value_length = be16(in, name_end);
    const std::size_t value_start = name_end + 2;
    // A begCollection's value length is normally 0. A nonzero one whose high byte is below 0x10 is
    // really the next delimiter: group tag 02 followed by tag 44 would read as length 0x0244.
    // Going on from name_end lets that delimiter be read as itself.
    if (tag == kBegCollection && value_length != 0 &&
        static_cast<unsigned char>(in[name_end]) < kFirstValueTag) {
      pos = name_end;  // a collection without length or members carries nothing: drop it
      continue;
    }
    if (tag == kTextWithLanguage || tag == kNameWithLanguage) {
      // Framed means that the two inner lengths fill the outer one exactly: "en" with "Hi" needs 4
      // + 2 + 2 = 8. Without an outer length, 00 05 "en-us" is taken as length 5 with an inner
      // language length of 0x656E, which cannot fit. The first comparison with value_length also
      // keeps the second be16 inside the value.
      bool framed = value_length >= 4 && value_start + value_length <= n;
      if (framed) {
        const std::size_t language = be16(in, value_start);
        framed = 4 + language <= value_length &&
                 4 + language + be16(in, value_start + 2 + language) == value_length;
      }
      if (!framed) {
        // The outer length is missing: what stands there is the language's length.
        const std::size_t language = value_length;
        if (value_start + language + 2 > n) return std::nullopt;
        const std::size_t text = be16(in, value_start + language);
        const std::size_t end = value_start + language + 2 + text;
        // The rebuilt outer length has to fit its two bytes. For 00 02 "en" 00 02 "Hi" it is 8,
        // and the value grows by those two bytes.
        if (end > n || 4 + language + text > 0xFFFF) return std::nullopt;
        out.append(in.substr(pos, name_end - pos));
        put_be16(out, 4 + language + text);
        put_be16(out, language);
        out.append(in.substr(value_start, language));
        put_be16(out, text);
        out.append(in.substr(value_start + language + 2, text));
        pos = end;
        continue;
      }
    }
    // Well-framed fields pass through byte for byte, provided the whole value is there.
    if (value_start + value_length > n) return std::nullopt;
    out.append(in.substr(pos, value_start + value_length - pos));
    pos = value_start + value_length;
  }
}

}  // namespace detail

// Sets version 2.0 and adds no attributes. libcups keeps operation and status in the same header
// field, so one setter serves requests and replies.
IppMessage new_ipp_message(std::uint16_t operation_or_status, int request_id) {
  IppMessage message(ippNew());
  ippSetVersion(message.get(), 2, 0);
  ippSetOperation(message.get(), static_cast<ipp_op_t>(operation_or_status));
  ippSetRequestId(message.get(), request_id);
  return message;
}

Result<std::string, std::string> encode_ipp_message(ipp_t* message) {
  IppMessage ordered = normalized_copy(message);
  WriteSink sink;
  // ippWriteIO goes on from the message's state; IDLE makes it begin with the header.
  ippSetState(ordered.get(), IPP_STATE_IDLE);
  ipp_state_t state = IPP_STATE_IDLE;
  // libcups writes in steps; a state that stops changing short of DATA is its refusal.
  for (int step = 0; step < 1'000'000; ++step) {
    state = ippWriteIO(&sink, write_to_sink, 1, nullptr, ordered.get());
    if (state == IPP_STATE_DATA || state == IPP_STATE_ERROR) break;
  }
  if (state != IPP_STATE_DATA) return fail(std::string("IPP encoder refused the message (value too long?)"));
  return std::move(sink.bytes);
}

Result<IppMessage, std::string> decode_ipp_message(std::string_view bytes) {
  if (bytes.size() < 9)
    return fail(fmt::format("message of {} bytes is shorter than an IPP header", bytes.size()));
  // Nine bytes are the 8-byte header and at least an end tag. If the repaired bytes do not read
  // either, the first failure is returned, so its position refers to the bytes the caller passed.
  auto strict = read_ipp(bytes);
  if (strict) return strict;
  if (const auto repaired = detail::repair_ipp_framing(bytes)) {
    if (auto lenient = read_ipp(*repaired)) return lenient;
  }
  return strict;
}

// A new group starts when the tag changes or after a separator: job, job, separator, job gives two
// job groups. No group is empty, and the walk moves the message's own attribute cursor.
std::vector<IppGroup> ipp_groups(ipp_t* message) {
  std::vector<IppGroup> groups;
  bool open = false;
  for (ipp_attribute_t* attribute = ippFirstAttribute(message); attribute != nullptr;
       attribute = ippNextAttribute(message)) {
    const ipp_tag_t tag = ippGetGroupTag(attribute);
    if (ippGetName(attribute) == nullptr || tag == IPP_TAG_ZERO) {  // separator between same-tag groups
      open = false;
      continue;
    }
    // `open` is tested first because groups.back() needs a group to exist.
    if (!open || groups.back().tag != tag) {
      groups.push_back(IppGroup{tag, {}});
      open = true;
    }
    groups.back().attributes.push_back(attribute);
  }
  return groups;
}

const IppGroup* first_ipp_group(const std::vector<IppGroup>& groups, ipp_tag_t tag) {
  for (const IppGroup& group : groups) {
    if (group.tag == tag) return &group;
  }
  return nullptr;
}

// Compares exactly, case included, and gives the first match. Every attribute needs a name, which
// ipp_groups ensures by leaving nameless ones out.
ipp_attribute_t* find_in_group(const IppGroup& group, std::string_view name) {
  for (ipp_attribute_t* attribute : group.attributes) {
    if (name == ippGetName(attribute)) return attribute;
  }
  return nullptr;
}

}  // namespace tolv
