// IPP replies (RFC 8010) read straight from the wire: every attribute keeps each of its values
// with its own value tag, so a 1setOf whose members mix syntaxes (an enum set with a keyword
// member, a name set with a no-value member) stays readable. libcups refuses such sets.
//
// A reply owns one copy of the message and, in flat arrays sized before they are filled, one
// small record per attribute and per value; names and texts are views into the copy. A reply of
// five-byte empty values then costs a few times its size rather than twenty-odd. Copies of a
// reply share that storage, so the views stay valid as long as any copy lives.
#pragma once

#include <cups/ipp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/result.hpp"

namespace tolv {

namespace detail {
class IppReplyReader;
struct IppReplyStorage;
}  // namespace detail

// A run of records inside a reply's storage, in wire order.
template <class T>
class IppList {
 public:
  IppList() = default;
  IppList(const T* data, std::size_t size) : data_(data), size_(size) {}
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  const T& at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("IppList::at");
    return data_[i];
  }
  const T& front() const { return data_[0]; }
  const T& back() const { return data_[size_ - 1]; }

 private:
  const T* data_ = nullptr;
  std::size_t size_ = 0;
};

struct IppAttribute;

// One value as sent. Which fields hold it depends on `tag`.
class IppValue {
 public:
  ipp_tag_t tag = IPP_TAG_ZERO;
  std::int32_t integer = 0;  // integer, enum, boolean (0 or 1), range lower bound, cross-feed
  std::int32_t upper = 0;    // range upper bound, feed
  std::uint8_t units = 0;    // resolution units (3 per inch, 4 per centimetre; others as sent)

  // Strings, octetString bytes, the text of the WithLanguage forms, dateTime bytes; else empty.
  std::string_view text() const;
  // The language of textWithLanguage and nameWithLanguage; else empty.
  std::string_view language() const;
  // Collection members in wire order; else none.
  IppList<IppAttribute> members() const;

 private:
  friend class detail::IppReplyReader;
  std::uint16_t language_size_ = 0;  // the language sits just before its text's two length bytes
  const void* data_ = nullptr;       // the text's first byte, or a collection's first member
  std::uint32_t size_ = 0;           // bytes of text, or members
};

// An attribute and its values in wire order: one value, or the members of a 1setOf.
struct IppAttribute {
  std::string_view name;
  IppList<IppValue> values;
};

// One attribute group in wire order; consecutive groups with the same tag stay apart.
struct IppReplyGroup {
  ipp_tag_t tag = IPP_TAG_ZERO;
  IppList<IppAttribute> attributes;
};

struct IppReply {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint16_t status = 0;  // the status code as sent
  std::int32_t request_id = 0;
  std::vector<IppReplyGroup> groups;  // groups without attributes are left out
  std::shared_ptr<const detail::IppReplyStorage> storage;  // what the groups point into
};

// Attribute records (attributes and collection members together) one reply may hold: the
// largest real replies known hold about 3,000, a 4 MiB reply that repeats one of them about
// 115,000. A reply with more is refused like one that does not frame.
inline constexpr std::size_t kMostIppAttributesPerReply = 262144;

// Reads one whole message; bytes after the end-of-attributes tag (a document) are ignored. A
// message that does not frame is tried once more after repairing the two framing mistakes real
// printers make (see ipp_message.hpp). The error text says where reading stopped.
Result<IppReply, std::string> read_ipp_reply(std::string_view bytes);

// The first group with `tag`, or nullptr.
const IppReplyGroup* first_reply_group(const IppReply& reply, ipp_tag_t tag);

// The first attribute of `group` named exactly `name`, or nullptr.
const IppAttribute* find_in_group(const IppReplyGroup& group, std::string_view name);

}  // namespace tolv
