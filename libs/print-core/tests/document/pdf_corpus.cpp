/*
 * Produces test documents as byte strings and examines PDFs. Images come from the codec libraries
 * or are laid out byte by byte, and most share a two-tone picture, dark on the left and light on
 * the right, so that a rendered result is easy to judge. Other builders give bare headers or
 * deliberately damaged files. The PDF helpers pick out objects, shown text and cross-reference
 * entries by plain string search, and the last group runs command-line tools through a shell and
 * reads back what they wrote.
 */
#include "pdf_corpus.hpp"

#include <gif_lib.h>
#include <png.h>
#include <sys/wait.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace tolv::pdf_test {
namespace {

void put16le(std::string& s, unsigned v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Low half first, so 0x12345678 comes out as 78 56 34 12.
void put32le(std::string& s, unsigned v) {
  put16le(s, v & 0xFFFF);
  put16le(s, v >> 16);
}

// Left half dark blue, right half light yellow.
void pattern_rgb(int x, int width, unsigned char* rgb) {
  // Integer division gives the odd column to the right side: at width 5, columns 0 and 1 are dark
  // and 2 to 4 are light.
  const bool left = x < width / 2;
  rgb[0] = left ? 20 : 250;
  rgb[1] = left ? 30 : 240;
  rgb[2] = left ? 160 : 120;
}

}  // namespace

std::string make_jpeg(int width, int height, int components, int quality, bool noise) {
  // A fixed seed makes the noise, and so the file, the same on every run with the same library.
  std::uint32_t seed = 12345;
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // The error manager has to be in place before jpeg_create_compress, which may already report
  // through it.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // The library allocates the buffer and may replace it as the data grows. Pointer and size are
  // final only after jpeg_finish_compress, and the memory is then ours to free.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
  // The defaults depend on the input colour space, so that is set first. They also reset the
  // quality, so the quality is set afterwards.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * components);
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
  while (info.next_scanline < info.image_height) {
    for (int x = 0; x < width; ++x) {
      unsigned char rgb[3];
      pattern_rgb(x, width, rgb);
      unsigned char* p = &row[static_cast<std::size_t>(x) * components];
      if (components == 1) {
        p[0] = x < width / 2 ? 40 : 230;
      } else if (components == 3) {
        std::memcpy(p, rgb, 3);
      } else {
        // CMY is the complement of RGB with no black ink: the dark side, 20, 30, 160, becomes 235,
        // 225, 95, 0.
        p[0] = 255 - rgb[0];
        p[1] = 255 - rgb[1];
        p[2] = 255 - rgb[2];
        p[3] = 0;
      }
      if (noise) {
        for (int c = 0; c < components; ++c) {
          // Unsigned arithmetic wraps, which the generator relies on. The top bits are used
          // because the low bits of such a sequence are the least random. Half the pixel plus at
          // most 127 stays within 254, so the noise never overflows a byte and the two halves
          // still differ on average.
          seed = seed * 1664525u + 1013904223u;
          p[c] = static_cast<unsigned char>(p[c] / 2 + ((seed >> 24) & 0x7F));
        }
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string out(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  return out;
}

std::string with_exif_orientation(std::string_view jpeg, int orientation) {
  // Exif\0\0 + little-endian TIFF header + one IFD with the Orientation tag (0x0112).
  std::string tiff = "II";
  put16le(tiff, 42);
  put32le(tiff, 8);
  put16le(tiff, 1);
  put16le(tiff, 0x0112);
  put16le(tiff, 3);  // SHORT
  put32le(tiff, 1);
  // A SHORT fills the first two bytes of the four-byte value field; the zero after it is padding.
  put16le(tiff, static_cast<unsigned>(orientation));
  put16le(tiff, 0);
  put32le(tiff, 0);  // no next IFD
  // The length is given because a plain literal would stop at the first of the two zero bytes.
  std::string payload = std::string("Exif\0\0", 6) + tiff;
  std::string segment = "\xFF\xE1";
  // The TIFF block has 26 bytes and the Exif prefix 6, so the length is 32 + 2 = 34, counting its
  // own two bytes. It is written high byte first, unlike the little-endian TIFF data inside.
  const std::size_t length = payload.size() + 2;
  segment.push_back(static_cast<char>(length >> 8));
  segment.push_back(static_cast<char>(length & 0xFF));
  segment += payload;
  // The segment goes directly after the two-byte start-of-image marker, ahead of everything else
  // in the file.
  return std::string(jpeg.substr(0, 2)) + segment + std::string(jpeg.substr(2));
}

std::string make_transparent_png(int width, int height, bool noise) {
  std::uint32_t seed = 777;
  std::vector<unsigned char> rgba(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      const bool left = x < width / 2;
      // The generator steps for every pixel, also without noise and on the transparent side, so a
      // pixel's jitter depends on its position alone.
      seed = seed * 1664525u + 1013904223u;
      const auto jitter = static_cast<unsigned char>(noise ? (seed >> 24) & 0x3F : 0);
      // Jitter is at most 63, so the left half stays clearly red (192 to 255). The hidden colour
      // on the right is black, so code that dropped the alpha channel would show a black half
      // where the paper should be blank.
      p[0] = left ? static_cast<unsigned char>(255 - jitter) : 0;
      p[1] = left ? jitter : 0;
      p[2] = 0;
      p[3] = left ? 255 : 0;  // the right half: black, fully transparent
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer this call only computes the size needed; the second call does the writing.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr))
    throw std::runtime_error("png");
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) {
    throw std::runtime_error("png");
  }
  // The second call stores the number of bytes really written in `size`, so the string is cut to
  // that.
  out.resize(size);
  return out;
}

namespace {
void put32be(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
}
}  // namespace

// The claimed size can be huge at no cost, as no matching pixel data follows. That makes it
// possible to test size limits without a large file.
std::string make_png_header_only(std::uint32_t width, std::uint32_t height) {
  std::string chunk = "IHDR";
  put32be(chunk, width);
  put32be(chunk, height);
  chunk += std::string("\x08\x02\0\0\0", 5);  // 8-bit RGB, no interlace
  std::string png = "\x89PNG\r\n\x1A\n";
  // A chunk length counts the data alone: 4 + 4 + 5 = 13. The checksum also covers the four-letter
  // type, hence 17 bytes below.
  put32be(png, 13);
  png += chunk;
  put32be(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), 17)));
  // A short IDAT and IEND so that a reader finds where the pixels would start.
  for (const std::string& next : {std::string("IDAT\x78\x9C\x03\x00", 8), std::string("IEND")}) {
    // The strings include the type, so 4 is subtracted: IDAT has four data bytes and IEND none.
    put32be(png, static_cast<std::uint32_t>(next.size() - 4));
    png += next;
    put32be(png, static_cast<std::uint32_t>(
                     crc32(0, reinterpret_cast<const Bytef*>(next.data()), static_cast<uInt>(next.size()))));
  }
  return png;
}

// Damages the first IDAT chunk and leaves the header readable. Offset 6 skips the type and the
// two-byte zlib header and so hits the compressed data. XOR with a non-zero value is certain to
// change the byte, and the stored checksum no longer fits either. Input without such a chunk comes
// back unchanged.
std::string corrupt_png_pixels(std::string png) {
  const auto idat = png.find("IDAT");
  if (idat != std::string::npos && idat + 8 < png.size())
    png[idat + 6] = static_cast<char>(png[idat + 6] ^ 0x5A);
  return png;
}

namespace {
// giflib output callback: UserData is the string passed to EGifOpen, and returning the full length
// signals success.
int gif_write(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<std::string*>(gif->UserData)
      ->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  return length;
}
}  // namespace

std::string make_gif(int width, int height) {
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_write, &error);
  if (gif == nullptr) throw std::runtime_error("gif");
  GifColorType colours[2] = {{20, 30, 160}, {250, 240, 120}};
  ColorMapObject* map = GifMakeMapObject(2, colours);
  EGifPutScreenDesc(gif, width, height, 1, 0, map);
  EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
  std::vector<GifPixelType> row(static_cast<std::size_t>(width));
  // All rows are alike, so a single row of palette indices is built once and written `height`
  // times.
  for (int x = 0; x < width; ++x) row[static_cast<std::size_t>(x)] = x < width / 2 ? 0 : 1;
  for (int y = 0; y < height; ++y) EGifPutLine(gif, row.data(), width);
  // giflib works from its own copy of the map, so ours can go before the file is closed. Closing
  // writes the trailer, so `out` is complete only after that.
  GifFreeMapObject(map);
  EGifCloseFile(gif, &error);
  return out;
}

std::string make_bmp(int width, int height) {
  // Rounds a row up to a multiple of four bytes: width 5 gives (15 + 3) / 4 * 4 = 16.
  const int row_bytes = (width * 3 + 3) / 4 * 4;
  const unsigned pixel_bytes = static_cast<unsigned>(row_bytes * height);
  std::string out = "BM";
  put32le(out, 54 + pixel_bytes);
  put32le(out, 0);
  put32le(out, 54);
  put32le(out, 40);
  put32le(out, static_cast<unsigned>(width));
  // A positive height means the rows are stored bottom-up. All rows are the same here, so they
  // need not be reversed.
  put32le(out, static_cast<unsigned>(height));
  put16le(out, 1);
  put16le(out, 24);
  put32le(out, 0);
  put32le(out, pixel_bytes);
  put32le(out, 2835);
  put32le(out, 2835);
  put32le(out, 0);
  put32le(out, 0);
  for (int y = 0; y < height; ++y) {
    std::string row;
    for (int x = 0; x < width; ++x) {
      unsigned char rgb[3];
      pattern_rgb(x, width, rgb);
      row.push_back(static_cast<char>(rgb[2]));
      row.push_back(static_cast<char>(rgb[1]));
      row.push_back(static_cast<char>(rgb[0]));
    }
    // Fills the row with zeros up to the padded length; pixels were added above in blue, green,
    // red order.
    row.resize(static_cast<std::size_t>(row_bytes), '\0');
    out += row;
  }
  return out;
}

std::string make_webp(int width, int height) {
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      pattern_rgb(x, width, &rgb[(static_cast<std::size_t>(y) * width + x) * 3]);
  }
  // Lossless encoding keeps the two colours exact. The encoder allocates the output, which must be
  // released with WebPFree once copied.
  std::uint8_t* output = nullptr;
  const std::size_t size = WebPEncodeLosslessRGB(rgb.data(), width, height, width * 3, &output);
  std::string out(reinterpret_cast<char*>(output), size);
  WebPFree(output);
  return out;
}

std::string make_tiff(int width, int height) {
  // Little-endian, uncompressed RGB, one strip.
  const unsigned pixel_bytes = static_cast<unsigned>(width * height * 3);
  const unsigned entries = 10;
  const unsigned ifd_offset = 8;
  // A count, ten 12-byte entries and the next-IFD offset take 2 + 120 + 4 = 126 bytes. The bit
  // depths therefore start at 8 + 126 = 134 and the pixels at 140. `entries` must match the number
  // of calls below, or these offsets point to the wrong place.
  const unsigned ifd_size = 2 + entries * 12 + 4;
  const unsigned bits_offset = ifd_offset + ifd_size;
  const unsigned data_offset = bits_offset + 6;
  std::string out = "II";
  put16le(out, 42);
  put32le(out, ifd_offset);
  put16le(out, entries);
  auto entry = [&](unsigned tag, unsigned type, unsigned count, unsigned value) {
    put16le(out, tag);
    put16le(out, type);
    put32le(out, count);
    // A single SHORT sits in the first half of the value field. Everything else fills all four
    // bytes, either with a LONG or with an offset. TIFF wants the entries in ascending tag order,
    // which the calls below follow.
    if (type == 3 && count == 1) {
      put16le(out, value);
      put16le(out, 0);
    } else {
      put32le(out, value);
    }
  };
  entry(256, 4, 1, static_cast<unsigned>(width));
  entry(257, 4, 1, static_cast<unsigned>(height));
  // Three SHORTs take six bytes and do not fit into the field, so it holds the offset of the array
  // written after the directory.
  entry(258, 3, 3, bits_offset);  // 8, 8, 8
  entry(259, 3, 1, 1);            // no compression
  entry(262, 3, 1, 2);            // RGB
  entry(273, 4, 1, data_offset);
  entry(277, 3, 1, 3);
  entry(278, 4, 1, static_cast<unsigned>(height));
  entry(279, 4, 1, pixel_bytes);
  entry(284, 3, 1, 1);  // chunky
  put32le(out, 0);
  put16le(out, 8);
  put16le(out, 8);
  put16le(out, 8);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char rgb[3];
      pattern_rgb(x, width, rgb);
      out.append(reinterpret_cast<char*>(rgb), 3);
    }
  }
  return out;
}

std::string make_heic_header() {
  // The box size 0x18 is 24: size and type, 8 bytes, then the main brand, the version and two
  // compatible brands, 4 bytes each. The 64 bytes after it are filler, so there is a file type to
  // recognise but no picture to decode.
  std::string out("\0\0\0\x18", 4);
  out += "ftypheic";
  out += std::string("\0\0\0\0", 4);
  out += "mif1heic";
  out += std::string(64, '\x01');
  return out;
}

std::string make_docx_bytes() {
  std::string out("PK\x03\x04\x14\0\0\0\x08\0", 10);
  // Ten bytes and twenty zeros make up the 30-byte fixed part of a zip local header, so the entry
  // name starts where such a header puts it. No central directory follows, so nothing can be
  // unpacked.
  out += std::string(20, '\0');
  out += "[Content_Types].xml";
  out += std::string(40, '\x55');
  return out;
}

std::string make_damaged_pdf() {
  // The stream claims 999 bytes but is far shorter, and startxref points beyond the end of the
  // file. The single page dictionary is still readable as plain text, so a scan for it finds one
  // page.
  std::string pdf =
      "%PDF-1.4\n"
      "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
      "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
      "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>\nendobj\n"
      "4 0 obj\n<< /Length 999 >>\nstream\n0 0 1 rg 10 10 50 50 re f\n";
  // No endstream, no cross-reference table worth the name, a trailer pointing nowhere.
  pdf += "xref\n0 5\n0000000000 65535 f \ngarbage\ntrailer\n<< /Size 5 >>\nstartxref\n99999\n%%EOF\n";
  return pdf;
}

std::string pdf_object(std::string_view pdf, int number) {
  // The leading line break keeps object 1 from matching inside "11 0 obj". The result starts after
  // that break and ends before "endobj"; an unknown number gives an empty string.
  const std::string start = "\n" + std::to_string(number) + " 0 obj\n";
  const auto begin = pdf.find(start);
  if (begin == std::string_view::npos) return {};
  const auto end = pdf.find("endobj", begin);
  return std::string(pdf.substr(begin + 1, end - begin - 1));
}

std::vector<std::string> shown_strings(std::string_view content) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while ((i = content.find('(', i)) != std::string_view::npos) {
    std::string text;
    // PDF strings may contain balanced parentheses, so only the one that brings the depth back to
    // zero ends the string: "(a(b)c) Tj" yields "a(b)c".
    int depth = 1;
    std::size_t j = i + 1;
    for (; j < content.size() && depth > 0; ++j) {
      const char c = content[j];
      // An escaped character is taken as it stands, apart from n and r, and skips the depth count,
      // so "\)" does not end the string.
      if (c == '\\' && j + 1 < content.size()) {
        const char e = content[++j];
        text.push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : e);
        continue;
      }
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) break;
      text.push_back(c);
    }
    // Only strings followed directly by the Tj operator count as shown text; others are passed
    // over.
    if (content.substr(j + 1, 3) == " Tj") out.push_back(text);
    i = j + 1;
  }
  return out;
}

bool xref_is_consistent(std::string_view pdf) {
  // Searching from the end finds the last section, which is the one in force when a file has been
  // updated by appending.
  const auto startxref = pdf.rfind("startxref\n");
  if (startxref == std::string_view::npos) return false;
  const std::size_t xref = std::stoul(std::string(pdf.substr(startxref + 10, 20)));
  if (pdf.substr(xref, 5) != "xref\n") return false;
  std::istringstream table{std::string(pdf.substr(xref + 5))};
  int first = 0;
  int count = 0;
  table >> first >> count;
  // Consumes the line break after the count. Entries are exactly 20 bytes each, so one stray byte
  // here would shift all the reads.
  table.get();
  for (int n = first; n < first + count; ++n) {
    std::string line(20, '\0');
    table.read(line.data(), 20);
    // A short read leaves the zero bytes of the prepared string in place, so a zero at position 18
    // means the table ended early.
    if (line.size() != 20 || line[18] == '\0') return false;
    // Ten offset digits, a space, five generation digits and a space put the type letter at
    // position 17. Free entries point to no object and are skipped.
    if (line[17] == 'f') continue;
    const std::size_t offset = std::stoul(line.substr(0, 10));
    const std::string head = std::to_string(n) + " 0 obj\n";
    if (pdf.substr(offset, head.size()) != head) return false;
  }
  return true;
}

ToolRun run_tool(const std::string& command_line) {
  ToolRun run;
  // Error output is merged into the captured text, so failure messages can show what the tool
  // complained about.
  FILE* pipe = ::popen((command_line + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  // The pipe is read to its end first, so the tool cannot block on a full pipe while pclose waits
  // for it. A tool ended by a signal has no exit code and is reported as -1.
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Asks the shell itself, so no extra program is needed. The name goes into the command unquoted
// and should be a plain word.
bool have_tool(const char* name) {
  return run_tool(std::string("command -v ") + name + " >/dev/null").status == 0;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty string, not an error, so callers have to check the
// content.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

::testing::AssertionResult passes_pdf_tools(const std::filesystem::path& pdf) {
  // Both the exit code and the message are required, and the full tool output goes into the
  // failure text.
  const auto check = run_tool("qpdf --check '" + pdf.string() + "'");
  if (check.status != 0 || check.output.find("No syntax or stream encoding errors") == std::string::npos) {
    return ::testing::AssertionFailure()
           << "qpdf --check " << pdf << " exit " << check.status << ": " << check.output;
  }
  if (!render_first_page(pdf, 20))
    return ::testing::AssertionFailure() << "pdftoppm could not render " << pdf;
  return ::testing::AssertionSuccess();
}

std::optional<Rendered> render_first_page(const std::filesystem::path& pdf, int dpi) {
  // The picture is written next to the PDF and stays there. With -singlefile the tool adds no page
  // number, so the name is the prefix plus ".ppm".
  const auto prefix = pdf.parent_path() / (pdf.stem().string() + "-render");
  const auto run = run_tool("pdftoppm -r " + std::to_string(dpi) + " -f 1 -l 1 -singlefile '" + pdf.string() +
                            "' '" + prefix.string() + "'");
  if (run.status != 0) return std::nullopt;
  const std::string ppm = read_file(prefix.string() + ".ppm");
  // Binary PPM: "P6\n<w> <h>\n255\n" then the pixels.
  std::istringstream header(ppm);
  std::string magic;
  int width = 0;
  int height = 0;
  int max = 0;
  header >> magic >> width >> height >> max;
  if (magic != "P6" || max != 255) return std::nullopt;
  // Parsing stops right after 255, and exactly one whitespace byte separates it from the pixels.
  // It is skipped by count, because skipping whitespace in general could swallow pixel bytes that
  // look like spaces.
  const auto offset = static_cast<std::size_t>(header.tellg()) + 1;
  Rendered rendered{width, height, ppm.substr(offset)};
  // Three bytes per pixel are expected, so a truncated picture is rejected instead of being
  // returned with missing rows.
  if (rendered.rgb.size() != static_cast<std::size_t>(width) * height * 3) return std::nullopt;
  return rendered;
}

}  // namespace tolv::pdf_test
