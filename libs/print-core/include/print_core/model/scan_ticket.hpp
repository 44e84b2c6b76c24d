// ScanTicket: the scan request as the front end sends it, decoded once and then only read.
#pragma once

#include <cstdint>
#include <string>

namespace tolv {

struct ScanTicket {
  std::string output_dir;
  std::string file_name;           // base name of the output files
  std::string source;              // "platen", "auto", feeder names
  std::uint32_t resolution = 300;  // dots per inch
  std::string format;              // "pdf", "jpeg", "tiff"
  std::string color_mode;
  std::string page_size;           // "letter", "a4", "automatic"
  std::string compatibility_mode;  // eSCL client profile: "auto", "airscan", "mopria"
  bool compress_pdf = false;
  bool ocr_searchable_pdf = false;
  std::uint64_t timeout_secs = 180;

  friend bool operator==(const ScanTicket&, const ScanTicket&) = default;
};

// The ticket's format as every reader compares it: white space trimmed, ASCII lower-cased. The
// SANE capture and the saver read it through this one function, so the format scanimage is
// asked for and the extension of the saved file always agree.
std::string scan_ticket_format(const ScanTicket& ticket);

}  // namespace tolv
