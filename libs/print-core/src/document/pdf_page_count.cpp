/*
 * Counts PDF pages with qpdf first, and falls back to a plain text scan when qpdf throws or finds
 * none. Data without the %PDF- marker at its start gives no count; with the marker the answer is
 * at least 1.
 */
#include "print_core/document/pdf_page_count.hpp"

// Only std::shared_ptr interfaces of qpdf are used.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <exception>

namespace tolv {
namespace {

bool is_pdf_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::optional<std::uint32_t> count_with_qpdf(std::string_view bytes) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.setAttemptRecovery(true);
    pdf.processMemoryFile("selected document", bytes.data(), bytes.size());
    const auto pages = QPDFPageDocumentHelper(pdf).getAllPages().size();
    // Zero is treated as a failure so that the caller goes on to the text scan.
    if (pages == 0) return std::nullopt;
    return static_cast<std::uint32_t>(std::min<std::size_t>(pages, UINT32_MAX));
  } catch (const std::exception&) {
    return std::nullopt;  // damaged beyond qpdf's recovery
  }
}

}  // namespace

// Counts /Type followed by /Page in the raw bytes, so pages inside compressed object streams are
// not seen.
std::uint32_t count_plain_page_dictionaries(std::string_view b) {
  const std::size_t n = b.size();
  std::uint32_t count = 0;
  std::size_t i = 0;
  while (i + 11 < n) {
    if (b[i] == '/' && b.substr(i, 5) == "/Type") {
      i += 5;
      while (i < n && is_pdf_space(b[i])) ++i;
      if (b.substr(i, 5) == "/Page") {
        i += 5;
        // The next character tells a page from the page tree: "/Type /Page>>" counts, "/Type
        // /Pages" does not.
        if (i == n || !is_ascii_letter(b[i])) ++count;
      }
      continue;
    }
    ++i;
  }
  return count;
}

std::optional<std::uint32_t> count_pdf_pages(std::string_view bytes) {
  if (bytes.size() < 5 || bytes.substr(0, 5) != "%PDF-") return std::nullopt;
  if (bytes.size() < 12) return 1;
  if (auto pages = count_with_qpdf(bytes)) return pages;
  return std::max<std::uint32_t>(count_plain_page_dictionaries(bytes), 1);
}

}  // namespace tolv
