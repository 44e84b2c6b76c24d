// A lenient walk over the XML documents scanners send (capabilities, status): elements by
// lower-cased local name, with consecutive character data joined into one text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "print_core/result.hpp"

namespace tolv::escl_detail {

// What to do with a text that holds an entity reference the reader cannot resolve.
enum class UnresolvedText : std::uint8_t {
  KeepAsWritten,  // deliver the text with the reference as it stood
  Skip,           // deliver nothing for that text
};

class XmlVisitor {
 public:
  virtual ~XmlVisitor() = default;
  // `local_name` is the part after the last colon, ASCII lower-cased. `empty_element` is true
  // for <a/>; no end_element follows it.
  virtual void start_element(std::string_view local_name, bool empty_element) = 0;
  virtual void end_element(std::string_view local_name) = 0;
  // Character data with references resolved, untrimmed. CDATA sections are not delivered.
  virtual void text(std::string_view text) = 0;
};

struct XmlWalkOptions {
  UnresolvedText unresolved = UnresolvedText::KeepAsWritten;
  // Replace malformed UTF-8 with U+FFFD instead of failing (only for documents that declare
  // UTF-8 or no encoding).
  bool repair_utf8 = false;
  // With repair_utf8: treat a text holding malformed UTF-8 like one with an unresolved
  // reference (see `unresolved`) instead of repairing it.
  bool malformed_utf8_as_unresolved = false;
  // Stop at a document type declaration that declares anything (an internal subset that is
  // not blank), so that no entity the document declares is expanded; one that declares nothing
  // is ignored.
  bool refuse_declarations = false;
};

// Walks the whole document; a malformed document fails with the reader's error text after the
// visitor has seen the events before the fault.
Status<std::string> walk_xml(std::span<const std::uint8_t> document, XmlVisitor& visitor,
                             XmlWalkOptions options);

// The local name of a qualified name, ASCII lower-cased.
std::string local_name_lower(std::string_view qualified_name);

}  // namespace tolv::escl_detail
