/*
 * Builds a PDF by appending numbered objects and noting where each begins, then writes the
 * cross-reference table and trailer from those offsets. Output either collects in one string or
 * passes through a sink in pieces. Add all objects before finishing: use finish for a writer
 * without a sink, and finish_to_sink for one with a sink, whose buffer holds only the part not yet
 * handed over.
 */
#include "print_core/document/pdf_writer.hpp"

#include <fmt/format.h>

#include <cmath>

namespace tolv::pdf {

// Gives the shortest form with at most four decimals: 595.2760 becomes 595.276 and 12.0000 becomes
// 12. Tiny negatives would leave "-0", which is turned into 0, as are infinities and NaN.
std::string format_number(double value) {
  if (!std::isfinite(value)) return "0";
  std::string text = fmt::format("{:.4f}", value);
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (text == "-0" || text.empty()) return "0";
  return text;
}

std::string literal_string(std::string_view bytes) {
  // A parenthesis needs no escape when it has a partner; find the unpaired ones first.
  std::vector<bool> unpaired(bytes.size(), false);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '(') {
      open.push_back(i);
    } else if (bytes[i] == ')') {
      if (open.empty()) {
        unpaired[i] = true;
      } else {
        open.pop_back();
      }
    }
  }
  // Whatever is still open never found a partner. For a)(b(c) the first two parentheses are
  // escaped and the last pair is not.
  for (std::size_t i : open) unpaired[i] = true;

  std::string out;
  out.reserve(bytes.size() + 2);
  out.push_back('(');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '(':
      case ')':
        if (unpaired[i]) out.push_back('\\');
        out.push_back(static_cast<char>(c));
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c > 0x7e) {
          // Always three octal digits, so a digit that follows in the text cannot be read as part
          // of the escape.
          out += fmt::format("\\{:03o}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back(')');
  return out;
}

std::string reference(std::uint32_t number) { return fmt::format("{} 0 R", number); }

namespace {
// The comment of high bytes marks the file as binary for transfer programs.
constexpr std::string_view kHeader = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
constexpr std::size_t kSinkBufferBytes = std::size_t{64} << 10;
}  // namespace

PdfWriter::PdfWriter(std::size_t expected_size) {
  out_.reserve(expected_size + 1024);
  out_ += kHeader;
}

PdfWriter::PdfWriter(ByteSink sink) : sink_(std::move(sink)) {
  out_.reserve(kSinkBufferBytes + 1024);
  out_ += kHeader;
}

void PdfWriter::hand_over(bool all) {
  if (!sink_ || out_.empty() || (!all && out_.size() < kSinkBufferBytes)) return;
  // After one failure the sink is not called again, but the byte count goes on and the buffer is
  // still emptied. The failure surfaces in the result of finish_to_sink.
  if (sink_ok_) sink_ok_ = sink_(out_);
  handed_over_ += out_.size();
  out_.clear();
}

void PdfWriter::begin_object(std::uint32_t number) {
  // Numbers that are skipped keep offset 0, which append_trailer reads as unused. No real object
  // can have it, because the header comes first.
  if (offsets_.size() <= number) offsets_.resize(number + 1, 0);
  // Must be taken before the object's text is appended, since the offset has to point at its
  // number.
  offsets_[number] = position();
  out_ += fmt::format("{} 0 obj\n", number);
}

void PdfWriter::add_object(std::uint32_t number, std::string_view body) {
  begin_object(number);
  out_ += body;
  out_ += "\nendobj\n";
  hand_over(false);
}

void PdfWriter::add_stream(std::uint32_t number, std::string_view dictionary_entries, std::string_view data) {
  begin_object(number);
  out_ += "<< ";
  if (!dictionary_entries.empty()) {
    out_ += dictionary_entries;
    out_ += ' ';
  }
  out_ += fmt::format("/Length {} >>\nstream\n", data.size());
  if (sink_) {
    // The buffered text has to go out before the data, which is passed to the sink directly and
    // never copied into the buffer.
    hand_over(true);
    if (sink_ok_) sink_ok_ = sink_(data);
    handed_over_ += data.size();
  } else {
    out_ += data;
  }
  // The line break before endstream is not part of the data and is not counted in /Length.
  out_ += "\nendstream\nendobj\n";
  hand_over(false);
}

std::string PdfWriter::finish(std::uint32_t root) && {
  append_trailer(root);
  return std::move(out_);
}

bool PdfWriter::finish_to_sink(std::uint32_t root) && {
  append_trailer(root);
  hand_over(true);
  return sink_ok_;
}

void PdfWriter::append_trailer(std::uint32_t root) {
  const std::size_t size = std::max<std::size_t>(offsets_.size(), 1);
  const std::uint64_t xref_offset = position();
  out_ += fmt::format("xref\n0 {}\n", size);
  // Every entry is exactly 20 bytes, as the cross-reference format requires.
  out_ += "0000000000 65535 f \n";
  // Entry 0 was written above, so real objects start at 1. The first object added follows the
  // 15-byte header and is listed as 0000000015.
  for (std::size_t number = 1; number < size; ++number) {
    if (offsets_[number] == 0) {
      out_ += "0000000000 00000 f \n";
    } else {
      out_ += fmt::format("{:010} 00000 n \n", offsets_[number]);
    }
  }
  out_ += fmt::format("trailer\n<< /Size {} /Root {} >>\nstartxref\n{}\n%%EOF\n", size, reference(root),
                      xref_offset);
}

}  // namespace tolv::pdf
