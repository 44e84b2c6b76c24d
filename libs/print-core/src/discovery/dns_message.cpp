/*
 * Reads and writes DNS messages in wire format, with the class-bit flags that multicast DNS adds.
 * parse_message checks the header and counts, then walks questions and the three record sections
 * with one Reader, whose position carries over from item to item; the first fault rejects the
 * whole message. The builders go the other way, appending big-endian fields to a byte vector and
 * writing names without compression. Names are kept as label lists and compared through name_key,
 * which ignores ASCII case.
 */
#include "print_core/discovery/dns_message.hpp"

namespace tolv::dns {
namespace {

// Every record needs its name (at least a root byte or a pointer), type, class, TTL and length.
constexpr std::size_t kMinRecordBytes = 1 + 10;
constexpr std::size_t kMinQuestionBytes = 1 + 4;
constexpr std::size_t kHeaderBytes = 12;
constexpr int kMaxPointerJumps = 32;

// A cursor over one message. pos_ never passes the end, so left() cannot wrap. Reads check the
// space first and return false when it is short; bytes() does not, so its caller must compare the
// length with left() beforehand.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

  std::size_t pos() const { return pos_; }
  std::size_t left() const { return data_.size() - pos_; }

  bool u8(std::uint8_t& out) {
    if (left() < 1) return false;
    out = data_[pos_++];
    return true;
  }
  bool u16(std::uint16_t& out) {
    if (left() < 2) return false;
    // Network byte order, high byte first: 0x01 0x2C reads as 300.
    out = static_cast<std::uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
    pos_ += 2;
    return true;
  }
  bool u32(std::uint32_t& out) {
    std::uint16_t hi = 0;
    std::uint16_t lo = 0;
    if (!u16(hi) || !u16(lo)) return false;
    out = (static_cast<std::uint32_t>(hi) << 16) | lo;
    return true;
  }
  bool skip(std::size_t n) {
    if (left() < n) return false;
    pos_ += n;
    return true;
  }
  std::span<const std::uint8_t> bytes(std::size_t n) const { return data_.subspan(pos_, n); }

  // A name at the current position, following compression pointers. A pointer must point
  // strictly before the label that holds it, so every jump goes backwards and no loop can form;
  // the number of jumps is bounded all the same.
  Result<Name, std::string> name() {
    Name out;
    // The walk uses its own position, since pointers lead it back to earlier bytes while pos_ has
    // to go on after the name.
    std::size_t at = pos_;
    std::size_t wire_bytes = 1;  // the root
    bool jumped = false;
    int jumps = 0;
    for (;;) {
      if (at >= data_.size()) return fail(std::string("name runs past the message"));
      const std::uint8_t len = data_[at];
      // Both top bits set mark a pointer; the other 14 bits are an offset from the start of the
      // message, so 0xC0 0x0C leads to byte 12, just after the header.
      if ((len & 0xC0) == 0xC0) {
        if (at + 1 >= data_.size()) return fail(std::string("name pointer cut off"));
        const std::size_t target = (static_cast<std::size_t>(len & 0x3F) << 8) | data_[at + 1];
        if (target >= at) return fail(std::string("name pointer does not point backwards"));
        if (++jumps > kMaxPointerJumps) return fail(std::string("too many name pointers"));
        // Only the first pointer fixes where reading resumes: it ends the name in place, and
        // whatever follows it belongs to the next field.
        if (!jumped) {
          pos_ = at + 2;
          jumped = true;
        }
        at = target;
        continue;
      }
      if ((len & 0xC0) != 0) return fail(std::string("reserved label type"));
      if (len == 0) {
        if (!jumped) pos_ = at + 1;
        return out;
      }
      if (len > kMaxLabelBytes) return fail(std::string("label over 63 bytes"));
      if (at + 1 + len > data_.size()) return fail(std::string("label runs past the message"));
      // Counts the name as if uncompressed, so pointers cannot build one over the limit: "local"
      // alone takes 1 + 1 + 5 = 7 bytes.
      wire_bytes += 1 + len;
      if (wire_bytes > kMaxNameBytes) return fail(std::string("name over 255 bytes"));
      out.labels.emplace_back(reinterpret_cast<const char*>(data_.data() + at + 1), len);
      at += 1 + len;
    }
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

Result<Record, std::string> read_record(Reader& in, std::span<const std::uint8_t> whole) {
  Record r;
  auto name = in.name();
  if (!name) return fail(std::move(name).error());
  r.name = std::move(*name);
  std::uint16_t rclass = 0;
  std::uint16_t rdlength = 0;
  if (!in.u16(r.type) || !in.u16(rclass) || !in.u32(r.ttl) || !in.u16(rdlength)) {
    return fail(std::string("record header cut off"));
  }
  // Multicast DNS uses the top bit of the class as the cache-flush flag: 0x8001 becomes class 1
  // with the flag set.
  r.cache_flush = (rclass & 0x8000) != 0;
  r.rclass = rclass & 0x7FFF;
  if (rdlength > in.left()) return fail(std::string("record data runs past the message"));
  // The inner reader starts from byte 0 of the message rather than from the record, because
  // pointer offsets count from there.
  const std::size_t start = in.pos();
  const std::size_t end = start + rdlength;
  // Names inside record data may point anywhere before them in the message, but must end
  // within the record.
  Reader inner(whole.first(end));
  (void)inner.skip(start);
  // Bytes left over after the parsed fields are ignored: the outer reader moves on by rdlength
  // whatever the inner one used.
  switch (r.type) {
    case kTypePtr: {
      auto target = inner.name();
      if (!target) return fail(std::move(target).error());
      r.ptr = std::move(*target);
      break;
    }
    case kTypeSrv: {
      if (!inner.u16(r.srv.priority) || !inner.u16(r.srv.weight) || !inner.u16(r.srv.port)) {
        return fail(std::string("SRV record cut off"));
      }
      auto target = inner.name();
      if (!target) return fail(std::move(target).error());
      r.srv.target = std::move(*target);
      break;
    }
    case kTypeTxt: {
      // A zero-length string is kept as an empty entry; a record with no data at all gives an
      // empty list.
      while (inner.left() > 0) {
        std::uint8_t len = 0;
        (void)inner.u8(len);
        if (len > inner.left()) return fail(std::string("TXT string runs past its record"));
        const auto piece = inner.bytes(len);
        r.txt.emplace_back(reinterpret_cast<const char*>(piece.data()), piece.size());
        (void)inner.skip(len);
      }
      break;
    }
    case kTypeA: {
      // With the length checked exactly, the byte reads below cannot run short.
      if (rdlength != 4) return fail(std::string("A record of wrong length"));
      std::array<std::uint8_t, 4> a{};
      for (auto& b : a) (void)inner.u8(b);
      r.a = a;
      break;
    }
    case kTypeAaaa: {
      if (rdlength != 16) return fail(std::string("AAAA record of wrong length"));
      std::array<std::uint8_t, 16> a{};
      for (auto& b : a) (void)inner.u8(b);
      r.aaaa = a;
      break;
    }
    // Other types keep their name, type, class and TTL, but their data is dropped.
    default:
      (void)inner.skip(rdlength);
      break;
  }
  (void)in.skip(rdlength);
  return r;
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v >> 16));
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
}
// Labels must already be non-empty and within kMaxLabelBytes, as those from Reader::name and
// name_from_text are: the size goes into one byte, and a zero there ends the name.
void put_name(std::vector<std::uint8_t>& out, const Name& name) {
  for (const auto& label : name.labels) {
    out.push_back(static_cast<std::uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
  }
  out.push_back(0);
}

void put_record(std::vector<std::uint8_t>& out, const Record& r) {
  put_name(out, r.name);
  put16(out, r.type);
  put16(out, static_cast<std::uint16_t>(r.rclass | (r.cache_flush ? 0x8000 : 0)));
  put32(out, r.ttl);
  // Record data is built apart because its length is written before it and is known only once it
  // is complete.
  std::vector<std::uint8_t> data;
  switch (r.type) {
    case kTypePtr:
      put_name(data, r.ptr);
      break;
    case kTypeSrv:
      put16(data, r.srv.priority);
      put16(data, r.srv.weight);
      put16(data, r.srv.port);
      put_name(data, r.srv.target);
      break;
    case kTypeTxt:
      for (const auto& s : r.txt) {
        data.push_back(static_cast<std::uint8_t>(s.size()));
        data.insert(data.end(), s.begin(), s.end());
      }
      // TXT data has to hold at least one string, so an empty list is written as a single zero
      // length byte, which parses back as one empty string.
      if (r.txt.empty()) data.push_back(0);
      break;
    case kTypeA:
      if (r.a) data.assign(r.a->begin(), r.a->end());
      break;
    case kTypeAaaa:
      if (r.aaaa) data.assign(r.aaaa->begin(), r.aaaa->end());
      break;
    default:
      break;
  }
  put16(out, static_cast<std::uint16_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string Name::text() const {
  std::string out;
  for (const auto& label : labels) {
    out.append(label);
    out.push_back('.');
  }
  return out.empty() ? "." : out;
}

bool Name::same_as(const Name& other) const { return name_key(*this) == name_key(other); }

// The NUL after each label keeps the boundaries: a single label "a.b" gets another key than the
// labels "a" and "b".
std::string name_key(const Name& name) {
  std::string key;
  for (const auto& label : name.labels) {
    for (const char c : label) key.push_back(ascii_lower(c));
    key.push_back('\0');
  }
  return key;
}

// One trailing dot is optional, and "" or "." gives the root name without labels. Empty labels, as
// in "a..b", are refused. For "a.local" wire ends at 1 + 2 + 6 = 9.
std::optional<Name> name_from_text(std::string_view dotted) {
  if (dotted.ends_with('.')) dotted.remove_suffix(1);
  Name name;
  std::size_t wire = 1;
  while (!dotted.empty()) {
    const std::size_t dot = dotted.find('.');
    const std::string_view label = dotted.substr(0, dot);
    if (label.empty() || label.size() > kMaxLabelBytes) return std::nullopt;
    wire += 1 + label.size();
    if (wire > kMaxNameBytes) return std::nullopt;
    name.labels.emplace_back(label);
    if (dot == std::string_view::npos) break;
    dotted.remove_prefix(dot + 1);
    // A dot was just consumed with nothing behind it, as in "a..", where only one trailing dot is
    // dropped at the start.
    if (dotted.empty()) return std::nullopt;
  }
  return name;
}

Result<Message, std::string> parse_message(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kHeaderBytes) return fail(std::string("message shorter than its header"));
  if (datagram.size() > kMaxMessageBytes) return fail(std::string("message over 9000 bytes"));
  Reader in(datagram);
  Message m;
  std::uint16_t counts[4] = {};
  (void)in.u16(m.id);
  (void)in.u16(m.flags);
  // These header reads cannot fail, as the size was checked against kHeaderBytes above.
  for (auto& c : counts) (void)in.u16(c);
  // Counts that cannot fit are refused before anything is allocated for them.
  const std::size_t need =
      counts[0] * kMinQuestionBytes + (counts[1] + counts[2] + counts[3]) * kMinRecordBytes;
  // One question and two answers need at least 5 + 22 = 27 bytes after the header. This also
  // bounds the reserve calls below by the size of the datagram.
  if (need > in.left()) return fail(std::string("record counts exceed the message"));
  m.questions.reserve(counts[0]);
  for (std::uint16_t i = 0; i < counts[0]; ++i) {
    Question q;
    auto name = in.name();
    if (!name) return fail(std::move(name).error());
    q.name = std::move(*name);
    std::uint16_t qclass = 0;
    if (!in.u16(q.type) || !in.u16(qclass)) return fail(std::string("question cut off"));
    q.unicast_response = (qclass & 0x8000) != 0;
    q.qclass = qclass & 0x7FFF;
    m.questions.push_back(std::move(q));
  }
  // In wire order, matching counts[1] to counts[3]; the sections must be read in this sequence
  // because they share one reader.
  std::vector<Record>* sections[3] = {&m.answers, &m.authorities, &m.additionals};
  for (int s = 0; s < 3; ++s) {
    sections[s]->reserve(counts[s + 1]);
    for (std::uint16_t i = 0; i < counts[s + 1]; ++i) {
      auto record = read_record(in, datagram);
      if (!record) return fail(std::move(record).error());
      sections[s]->push_back(std::move(*record));
    }
  }
  return m;
}

// Id and flags stay zero, and known_answers go into the answer section. The counts are 16-bit
// fields, so neither list may exceed 65535 entries.
std::vector<std::uint8_t> build_query(const std::vector<Question>& questions,
                                      const std::vector<Record>& known_answers) {
  std::vector<std::uint8_t> out;
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(questions.size()));
  put16(out, static_cast<std::uint16_t>(known_answers.size()));
  put16(out, 0);
  put16(out, 0);
  for (const auto& q : questions) {
    put_name(out, q.name);
    put16(out, q.type);
    // The top bit of the class asks for a unicast reply, the same bit parse_message splits off
    // again.
    put16(out, static_cast<std::uint16_t>(q.qclass | (q.unicast_response ? 0x8000 : 0)));
  }
  for (const auto& r : known_answers) put_record(out, r);
  return out;
}

std::vector<std::uint8_t> build_response(const std::vector<Record>& answers,
                                         const std::vector<Record>& additionals) {
  std::vector<std::uint8_t> out;
  put16(out, 0);
  put16(out, 0x8400);  // response, authoritative
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(answers.size()));
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(additionals.size()));
  // Records must follow in the order of the counts above, answers before additionals, since
  // nothing else in the message separates the sections.
  for (const auto& r : answers) put_record(out, r);
  for (const auto& r : additionals) put_record(out, r);
  return out;
}

}  // namespace tolv::dns
