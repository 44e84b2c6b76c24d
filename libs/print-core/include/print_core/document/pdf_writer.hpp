// A small PDF writer for the PDFs this system produces itself (print conversions, scan
// output): numbered objects, uncompressed content streams, a cross-reference table and a
// trailer.
//
// Why our own writer and not a PDF library: the scan and print PDFs have fixed object numbers
// and layouts (a searchable scan without any text must equal the plain scan byte for byte,
// JPEG pages are carried unchanged as DCT streams), and general libraries renumber, reorder or
// recompress objects as they see fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolv::pdf {

// A real number as PDF writes it: at most four decimals, no trailing zeros, no exponent.
std::string format_number(double value);

// A literal string "(...)": backslashes and unbalanced parentheses are escaped (balanced pairs
// stay as they are), line breaks and other bytes outside printable ASCII become escapes.
std::string literal_string(std::string_view bytes);

// Takes the next piece of a file being written; false stops the writing.
using ByteSink = std::function<bool(std::string_view)>;

class PdfWriter {
 public:
  // Starts a PDF 1.7 file; `expected_size` only reserves memory.
  explicit PdfWriter(std::size_t expected_size = 0);
  // Starts a PDF 1.7 file handed to `sink` as it is made: the writer keeps at most a small
  // buffer, and stream data reaches the sink as it was given, without a copy.
  explicit PdfWriter(ByteSink sink);

  // Writes indirect object `number` (generation 0) whose value is `body`, for example a
  // dictionary "<< /Type /Catalog /Pages 2 0 R >>".
  void add_object(std::uint32_t number, std::string_view body);

  // Writes a stream object; `dictionary_entries` are the entries without "<<", ">>" and
  // /Length, which the writer adds.
  void add_stream(std::uint32_t number, std::string_view dictionary_entries, std::string_view data);

  // Appends the cross-reference table and the trailer naming `root` as catalogue and returns
  // the file. Numbers that were never written are listed as free objects.
  std::string finish(std::uint32_t root) &&;
  // The same for a writer with a sink: false when the sink stopped the writing.
  bool finish_to_sink(std::uint32_t root) &&;

 private:
  void begin_object(std::uint32_t number);
  void append_trailer(std::uint32_t root);
  // Bytes written so far, handed over or not.
  std::uint64_t position() const { return handed_over_ + out_.size(); }
  // Hands the buffer to the sink when it is full, or always when `all`.
  void hand_over(bool all);

  ByteSink sink_;
  bool sink_ok_ = true;
  std::uint64_t handed_over_ = 0;
  std::string out_;
  std::vector<std::uint64_t> offsets_;  // by object number; 0 = not written
};

// "N 0 R".
std::string reference(std::uint32_t number);

}  // namespace tolv::pdf
