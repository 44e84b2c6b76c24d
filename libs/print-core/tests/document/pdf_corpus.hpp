// Small documents made on the fly for the print and scan PDF tests: JPEGs (grey, RGB, CMYK,
// with an EXIF orientation), a transparent PNG, GIF, BMP, WebP and TIFF images, texts,
// a docx, a HEIC header and a damaged PDF; plus runs of the poppler and qpdf tools.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolv::pdf_test {

// A JPEG of `components` (1 grey, 3 RGB, 4 CMYK) showing a left-dark, right-light split;
// with `noise` every sample is disturbed, which makes the file large.
std::string make_jpeg(int width, int height, int components = 3, int quality = 85, bool noise = false);
// The JPEG with an APP1 Exif segment recording `orientation` (1 to 8) right after SOI.
std::string with_exif_orientation(std::string_view jpeg, int orientation);
// RGBA PNG: opaque red on the left half (noisy with `noise`), fully transparent black on the
// right half.
std::string make_transparent_png(int width, int height, bool noise = false);
// Signature, IHDR and a token IDAT, claiming width × height RGB pixels.
std::string make_png_header_only(std::uint32_t width, std::uint32_t height);
// The PNG with one byte of its first IDAT chunk changed, so the header reads but pixels do not.
std::string corrupt_png_pixels(std::string png);
std::string make_gif(int width, int height);
std::string make_bmp(int width, int height);
std::string make_webp(int width, int height);
std::string make_tiff(int width, int height);
// A few bytes of the HEIC container (ftyp box, brand heic).
std::string make_heic_header();
// A ZIP local header as the start of an office file.
std::string make_docx_bytes();
// A valid one-page PDF cut short and with its cross-reference table broken.
std::string make_damaged_pdf();

// Pixel at (x, y) of page 1 rendered by pdftoppm at `dpi` as 8-bit RGB; absent when the tool
// fails.
struct Rendered {
  int width = 0;
  int height = 0;
  std::string rgb;  // 3 bytes a pixel
  const unsigned char* at(int x, int y) const {
    return reinterpret_cast<const unsigned char*>(rgb.data()) + (static_cast<std::size_t>(y) * width + x) * 3;
  }
};
std::optional<Rendered> render_first_page(const std::filesystem::path& pdf, int dpi);

// Output and exit status of a tool run on fixed arguments (no shell text from outside).
struct ToolRun {
  int status = -1;
  std::string output;
};
ToolRun run_tool(const std::string& command_line);
bool have_tool(const char* name);

// The text of indirect object `number` from "N 0 obj" to "endobj" (empty when missing).
std::string pdf_object(std::string_view pdf, int number);
// The literal strings shown with Tj in `content`, unescaped, in order.
std::vector<std::string> shown_strings(std::string_view content);
// True when every cross-reference entry points at its "N 0 obj" and startxref at "xref".
bool xref_is_consistent(std::string_view pdf);

// qpdf --check finds no fault and pdftoppm renders page 1; a missing tool fails the check.
::testing::AssertionResult passes_pdf_tools(const std::filesystem::path& pdf);

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

}  // namespace tolv::pdf_test
