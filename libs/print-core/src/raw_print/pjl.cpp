/*
 * Handles PJL for raw-port printing: one function looks for the UEL sequence anywhere in a
 * document, the other puts a job header built from the print ticket before the document and a job
 * end after it. Wrapped output contains the UEL itself, so the scan has to run on the document
 * before it is wrapped. Ticket and caller text reaches the header only as filtered characters,
 * fixed keywords or a number.
 */
#include "print_core/raw_print/pjl.hpp"

#include <algorithm>

namespace tolv {
namespace {

constexpr std::size_t kJobNameMaxChars = 64;
constexpr std::size_t kLanguageMaxChars = 32;
constexpr std::uint32_t kMaxCopies = 9999;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The window must hold at least kPjlUel.size() characters, because it is indexed without a check.
// Letter case is ignored, so a lower-case variant of the sequence matches too.
bool window_is_uel(std::string_view window) {
  for (std::size_t i = 0; i < kPjlUel.size(); ++i) {
    if (ascii_lower(window[i]) != ascii_lower(kPjlUel[i])) {
      return false;
    }
  }
  return true;
}

template <class Keep>
std::string filtered(std::string_view text, std::size_t max_chars, Keep keep) {
  std::string out;
  for (const char c : text) {
    // The limit counts kept characters, not input: with a limit of 3 and slashes dropped,
    // "a/b/c/d" gives "abc".
    if (out.size() == max_chars) {
      break;
    }
    if (keep(c)) {
      out.push_back(c);
    }
  }
  return out;
}

std::string pjl_paper(std::string_view media) {
  std::string lower(media);
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  // Substring tests in a fixed order: "iso_a4_210x297mm" gives A4, and a name that matches none of
  // them falls back to LETTER.
  if (lower.find("a4") != std::string::npos) {
    return "A4";
  }
  if (lower.find("a3") != std::string::npos) {
    return "A3";
  }
  if (lower.find("legal") != std::string::npos) {
    return "LEGAL";
  }
  return "LETTER";
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

Status<ErrorRecord> reject_pjl_uel(std::string_view document) {
  if (document.size() < kPjlUel.size()) {
    return ok;
  }
  for (std::size_t offset = 0; offset + kPjlUel.size() <= document.size(); ++offset) {
    if (window_is_uel(document.substr(offset, kPjlUel.size()))) {
      return error_record_new(
          ErrorKind::RefusedInput,
          "Document contains raw printer control escape sequences (PJL UEL); skipping raw "
          "port fallback for safety.",
          "embedded PJL UEL sequence detected in untrusted payload");
    }
  }
  return ok;
}

std::string wrap_pjl_job(std::string_view document, std::string_view job_name, const PrintTicket& ticket,
                         std::string_view language) {
  // A document that already opens with the UEL is returned unchanged, so none of the ticket's
  // settings are added to it.
  if (document.starts_with(kPjlUel)) {
    return std::string(document);
  }
  // Dropping quotes and line breaks keeps the name inside its quoted string and on its own PJL
  // line.
  const std::string name = filtered(job_name, kJobNameMaxChars, [](char c) {
    return ascii_alnum(c) || c == ' ' || c == '-' || c == '.' || c == '_';
  });
  std::string pjl_language =
      filtered(language, kLanguageMaxChars, [](char c) { return ascii_alnum(c) || c == '_' || c == '-'; });
  if (pjl_language.empty()) {
    pjl_language = "AUTO";
  }
  // A ticket with 0 copies still prints one; 12000 becomes 9999.
  const std::uint32_t copies = std::clamp<std::uint32_t>(ticket.copies, 1, kMaxCopies);

  std::string out;
  out.reserve(document.size() + 256);
  out += kPjlUel;
  out += "@PJL JOB NAME=\"" + name + "\"\r\n";
  out += "@PJL SET COPIES=" + std::to_string(copies) + "\r\n";
  if (ticket.sides == "two-sided-long-edge") {
    out += "@PJL SET DUPLEX=ON\r\n@PJL SET BINDING=LONGEDGE\r\n";
  } else if (ticket.sides == "two-sided-short-edge") {
    out += "@PJL SET DUPLEX=ON\r\n@PJL SET BINDING=SHORTEDGE\r\n";
  } else {
    out += "@PJL SET DUPLEX=OFF\r\n";
  }
  out += "@PJL SET PAPER=" + pjl_paper(ticket.media) + "\r\n";
  if (ticket.orientation == 4 || ticket.orientation == 5) {
    out += "@PJL SET ORIENTATION=LANDSCAPE\r\n";
  }
  if (equals_ignoring_ascii_case(ticket.color_mode, "monochrome")) {
    out += "@PJL SET RENDERMODE=GRAYSCALE\r\n";
  }
  out += "@PJL ENTER LANGUAGE=" + pjl_language + "\r\n";
  out += document;
  out += kPjlUel;
  out += "@PJL EOJ\r\n";
  out += kPjlUel;
  return out;
}

}  // namespace tolv
