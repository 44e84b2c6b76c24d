// Print-ready preparation: the bytes one printer route carries for the selected file, with
// the MIME type to announce and the job's file name. PDFs go as they are, JPEG and PNG when
// the route takes them; other images and plain text are converted to PDF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/document/image_decode.hpp"
#include "print_core/model/error_record.hpp"
#include "print_core/result.hpp"

namespace tolv {

struct PreparedDocument {
  std::string bytes;
  std::string mime;       // "application/pdf", "image/jpeg" or "image/png"
  std::string file_name;  // the selected file's own name, also after a conversion

  friend bool operator==(const PreparedDocument&, const PreparedDocument&) = default;
};

// `document_formats` is what the route can carry (empty: anything). Every refusal is made
// before anything reaches a device (before_effect true).
Result<PreparedDocument> prepare_print_document(std::string_view path,
                                                const std::vector<std::string>& document_formats,
                                                std::string_view media_name);

// A one-page PDF of the image, upright, flattened over white, re-encoded as JPEG and centred on
// the ticket's paper with at least 24 points round it.
Result<std::string> image_to_print_pdf(std::string_view image, ImageFormat format,
                                       std::string_view media_name);

// The pixel size an image of width × height is scaled to before printing: unchanged up to
// 24 megapixels, else scaled by √(24,000,000 / pixels) and rounded down.
ImageDimensions print_pixel_size(std::uint32_t width, std::uint32_t height);

}  // namespace tolv
