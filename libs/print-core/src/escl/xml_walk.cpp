#include "print_core/escl/xml_walk.hpp"

#include "print_core/sanitize/unicode_text.hpp"

// The system's expat is built with DTD support; its header declares the expansion bounds only
// under this macro.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

#include <limits>
#include <memory>
#include <string>

namespace tolv::escl_detail {
namespace {

// An entity reference expat cannot resolve is a fatal error there; scanners do send stray
// ampersands, so such an '&' is rewritten to this private-use character before parsing and
// turned back (or the text dropped) on delivery.
constexpr std::string_view kUnresolvedMarkerRef = "&#xE000;";
constexpr std::string_view kUnresolvedMarkerUtf8 = "\xEE\x80\x80";

// Output up to this size is never judged; beyond it, output may be at most this many times the
// input read so far.
constexpr unsigned long long kExpansionFreeBytes = 1024 * 1024;
constexpr float kMaxAmplification = 2.0F;

bool is_xml_char(unsigned long code) {
  return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
         (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// The longest reference taken as resolvable between "&" and ";" ("#x" and leading zeros).
constexpr std::size_t kMaxReferenceBytes = 16;

// True when the text at `at` (just after '&') is a reference expat resolves without a DTD. The
// ";" is looked for only as far as such a reference can reach, so a document of stray '&'
// costs a bounded look at each.
bool is_resolvable_reference(std::string_view doc, std::size_t at) {
  if (at > doc.size()) return false;
  const std::size_t semi = doc.substr(at, kMaxReferenceBytes + 1).find(';');
  if (semi == std::string_view::npos || semi == 0) return false;
  const std::string_view ref = doc.substr(at, semi);
  if (ref == "amp" || ref == "lt" || ref == "gt" || ref == "quot" || ref == "apos") return true;
  if (ref.size() < 2 || ref[0] != '#') return false;
  const bool hex = ref[1] == 'x';
  const std::string_view digits = ref.substr(hex ? 2 : 1);
  if (digits.empty()) return false;
  unsigned long code = 0;
  for (const char c : digits) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    code = code * (hex ? 16 : 10) + digit;
    if (code > 0x10FFFF) return false;
  }
  return is_xml_char(code);
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The length of the document type declaration at the start of `rest` when it declares nothing:
// a name and an external identifier at most, with no internal subset or one of white space
// only. 0 for any other declaration, which may declare entities of its own.
std::size_t empty_doctype_length(std::string_view rest) {
  constexpr std::string_view kDoctype = "<!DOCTYPE";
  if (!rest.starts_with(kDoctype)) return 0;
  char quote = 0;
  for (std::size_t at = kDoctype.size(); at < rest.size(); ++at) {
    const char c = rest[at];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return at + 1;
    } else if (c == '[') {
      std::size_t end = at + 1;
      while (end < rest.size() && is_xml_space(rest[end])) ++end;
      if (end >= rest.size() || rest[end] != ']') return 0;
      ++end;
      while (end < rest.size() && is_xml_space(rest[end])) ++end;
      return end < rest.size() && rest[end] == '>' ? end + 1 : 0;
    }
  }
  return 0;
}

struct MarkedDocument {
  std::string text;
  bool untouched = false;  // left as it came: it holds a declaration that may declare entities
};

// Rewrites unresolvable '&' in text and attribute values; comments, CDATA, processing
// instructions and a DOCTYPE that declares nothing are copied as they are. A document with any
// other declaration may declare its own entities, so it is left to expat untouched.
MarkedDocument mark_unresolved_references(std::string_view doc) {
  std::string out;
  out.reserve(doc.size() + 16);
  std::size_t i = 0;
  auto copy_through = [&](std::string_view terminator) {
    const std::size_t end = doc.find(terminator, i);
    const std::size_t stop = end == std::string_view::npos ? doc.size() : end + terminator.size();
    out.append(doc.substr(i, stop - i));
    i = stop;
  };
  while (i < doc.size()) {
    const char c = doc[i];
    if (c == '&') {
      if (is_resolvable_reference(doc, i + 1)) {
        out.push_back('&');
      } else {
        out.append(kUnresolvedMarkerRef);
      }
      ++i;
      continue;
    }
    if (c != '<') {
      out.push_back(c);
      ++i;
      continue;
    }
    const std::string_view rest = doc.substr(i);
    if (rest.starts_with("<!--")) {
      copy_through("-->");
    } else if (rest.starts_with("<![CDATA[")) {
      copy_through("]]>");
    } else if (rest.starts_with("<?")) {
      copy_through("?>");
    } else if (const std::size_t doctype = empty_doctype_length(rest); doctype != 0) {
      out.append(rest.substr(0, doctype));
      i += doctype;
    } else if (rest.starts_with("<!")) {
      return {std::string(doc), true};
    } else {
      // A tag: quoted attribute values may hold references too.
      char quote = 0;
      while (i < doc.size()) {
        const char t = doc[i];
        if (quote == 0 && t == '>') {
          out.push_back(t);
          ++i;
          break;
        }
        if (quote == 0 && (t == '"' || t == '\'')) {
          quote = t;
        } else if (quote != 0 && t == quote) {
          quote = 0;
        } else if (quote != 0 && t == '&' && !is_resolvable_reference(doc, i + 1)) {
          out.append(kUnresolvedMarkerRef);
          ++i;
          continue;
        }
        out.push_back(t);
        ++i;
      }
    }
  }
  return {std::move(out), false};
}

// The length of a valid UTF-8 sequence at `at`, or 0.
std::size_t utf8_sequence_length(std::string_view s, std::size_t at) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[at + k]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  std::size_t len = 0;
  unsigned long code = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    code = c & 0x07;
  } else {
    return 0;
  }
  if (at + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (b(k) & 0x3F);
  }
  if ((len == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
      (len == 4 && (code < 0x10000 || code > 0x10FFFF))) {
    return 0;
  }
  return len;
}

std::string repair_utf8(std::string_view s, std::string_view replacement) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = utf8_sequence_length(s, i);
    if (len == 0) {
      out.append(replacement);
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

// True when the document may be treated as UTF-8: no byte-order mark of UTF-16 and an XML
// declaration that names UTF-8 or no encoding.
bool declared_utf8(std::string_view doc) {
  if (doc.starts_with("\xFE\xFF") || doc.starts_with("\xFF\xFE")) return false;
  if (doc.starts_with("\xEF\xBB\xBF")) doc.remove_prefix(3);
  if (!doc.starts_with("<?xml")) return true;
  const std::string_view decl = doc.substr(0, doc.find("?>"));
  const std::size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return true;
  std::size_t q = decl.find_first_of("\"'", at);
  if (q == std::string_view::npos) return true;
  const std::size_t end = decl.find(decl[q], q + 1);
  std::string name(decl.substr(q + 1, end == std::string_view::npos ? 0 : end - q - 1));
  for (char& ch : name) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  return name == "utf-8" || name == "utf8";
}

class Walker {
 public:
  Walker(XmlVisitor& visitor, XmlWalkOptions options) : visitor_(visitor), options_(options) {}

  static void XMLCALL on_start(void* self, const XML_Char* name, const XML_Char** /*atts*/) {
    static_cast<Walker*>(self)->start(name);
  }
  static void XMLCALL on_end(void* self, const XML_Char* name) { static_cast<Walker*>(self)->end(name); }
  static void XMLCALL on_chars(void* self, const XML_Char* s, int len) {
    auto* w = static_cast<Walker*>(self);
    if (w->in_cdata_) return;
    w->deliver_pending_start(false);
    w->text_.append(s, static_cast<std::size_t>(len));
  }
  static void XMLCALL on_cdata_start(void* self) {
    auto* w = static_cast<Walker*>(self);
    w->flush();
    w->in_cdata_ = true;
  }
  static void XMLCALL on_cdata_end(void* self) { static_cast<Walker*>(self)->in_cdata_ = false; }
  static void XMLCALL on_comment(void* self, const XML_Char* /*data*/) {
    static_cast<Walker*>(self)->flush();
  }
  static void XMLCALL on_doctype(void* self, const XML_Char* /*name*/, const XML_Char* /*sysid*/,
                                 const XML_Char* /*pubid*/, int /*has_internal_subset*/) {
    static_cast<Walker*>(self)->refuse();
  }
  static void XMLCALL on_entity_decl(void* self, const XML_Char* /*name*/, int /*parameter_entity*/,
                                     const XML_Char* /*value*/, int /*value_length*/, const XML_Char* /*base*/,
                                     const XML_Char* /*system_id*/, const XML_Char* /*public_id*/,
                                     const XML_Char* /*notation*/) {
    static_cast<Walker*>(self)->refuse();
  }
  static void XMLCALL on_pi(void* self, const XML_Char* /*target*/, const XML_Char* /*data*/) {
    static_cast<Walker*>(self)->flush();
  }

  void set_parser(XML_Parser parser) { parser_ = parser; }

  // Ends the walk at a declaration the options refuse.
  void refuse() {
    flush();
    XML_StopParser(parser_, XML_FALSE);
  }

  // Delivers the start tag held back by `start` and then any collected text.
  void flush() {
    deliver_pending_start(false);
    if (text_.empty()) return;
    std::string text = std::move(text_);
    text_.clear();
    if (text.find(kUnresolvedMarkerUtf8) != std::string::npos) {
      if (options_.unresolved == UnresolvedText::Skip) return;
      std::string restored;
      for (std::size_t at = 0;;) {
        const std::size_t next = text.find(kUnresolvedMarkerUtf8, at);
        restored.append(text, at, next == std::string::npos ? std::string::npos : next - at);
        if (next == std::string::npos) break;
        restored.push_back('&');
        at = next + kUnresolvedMarkerUtf8.size();
      }
      text = std::move(restored);
    }
    visitor_.text(text);
  }

 private:
  // expat reports <a/> as a start and an end event, the end spanning no input bytes. The start
  // is held back until the next event shows which of the two it was.
  void start(const XML_Char* name) {
    flush();
    pending_start_ = local_name_lower(name);
    has_pending_start_ = true;
  }
  void end(const XML_Char* name) {
    if (has_pending_start_ && XML_GetCurrentByteCount(parser_) == 0) {
      deliver_pending_start(true);
      return;
    }
    flush();
    visitor_.end_element(local_name_lower(name));
  }
  void deliver_pending_start(bool empty_element) {
    if (!has_pending_start_) return;
    has_pending_start_ = false;
    visitor_.start_element(pending_start_, empty_element);
  }

  XmlVisitor& visitor_;
  XmlWalkOptions options_;
  XML_Parser parser_ = nullptr;
  std::string text_;
  std::string pending_start_;
  bool has_pending_start_ = false;
  bool in_cdata_ = false;
};

struct ParserDeleter {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

}  // namespace

std::string local_name_lower(std::string_view qualified_name) {
  const std::size_t colon = qualified_name.rfind(':');
  return ascii_lowercase(colon == std::string_view::npos ? qualified_name : qualified_name.substr(colon + 1));
}

Status<std::string> walk_xml(std::span<const std::uint8_t> document, XmlVisitor& visitor,
                             XmlWalkOptions options) {
  std::string_view raw(reinterpret_cast<const char*>(document.data()), document.size());
  const bool utf8 = declared_utf8(raw);
  MarkedDocument marked = utf8 ? mark_unresolved_references(raw) : MarkedDocument{std::string(raw), true};
  std::string source = std::move(marked.text);
  if (utf8 && options.repair_utf8) {
    source =
        repair_utf8(source, options.malformed_utf8_as_unresolved ? kUnresolvedMarkerUtf8 : "\xEF\xBF\xBD");
  }

  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
  if (!parser) return fail(std::string("XML reader could not be created"));
  // Entities declared in the document may not grow it much beyond the reply cap: expat's own
  // bound still lets a 4 MiB reply expand a hundred-fold into one text.
  XML_SetBillionLaughsAttackProtectionActivationThreshold(parser.get(), kExpansionFreeBytes);
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser.get(), kMaxAmplification);
  Walker walker(visitor, options);
  walker.set_parser(parser.get());
  XML_SetUserData(parser.get(), &walker);
  XML_SetElementHandler(parser.get(), &Walker::on_start, &Walker::on_end);
  XML_SetCharacterDataHandler(parser.get(), &Walker::on_chars);
  XML_SetCdataSectionHandler(parser.get(), &Walker::on_cdata_start, &Walker::on_cdata_end);
  XML_SetCommentHandler(parser.get(), &Walker::on_comment);
  XML_SetProcessingInstructionHandler(parser.get(), &Walker::on_pi);
  if (options.refuse_declarations) {
    // A document the pre-pass went through holds no DOCTYPE but one that declares nothing;
    // in any other, the DOCTYPE itself ends the walk. No entity declaration is ever taken.
    if (marked.untouched) XML_SetStartDoctypeDeclHandler(parser.get(), &Walker::on_doctype);
    XML_SetEntityDeclHandler(parser.get(), &Walker::on_entity_decl);
  }

  if (source.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return fail(std::string("document too large"));
  }
  if (XML_Parse(parser.get(), source.data(), static_cast<int>(source.size()), XML_TRUE) == XML_STATUS_ERROR) {
    return fail(std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) + " at line " +
                std::to_string(XML_GetCurrentLineNumber(parser.get())) + " column " +
                std::to_string(XML_GetCurrentColumnNumber(parser.get())));
  }
  walker.flush();
  return ok;
}

}  // namespace tolv::escl_detail
