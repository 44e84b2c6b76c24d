#include "document/scan_jpeg_size.hpp"

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace tolv::document_detail {
namespace {

constexpr long kDecoderMemoryLimitBytes = 512L * 1024 * 1024;

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, manager->message);
  std::longjmp(manager->jump, 1);
}

void on_message(j_common_ptr, int) {}  // warnings are not errors here

}  // namespace

Result<JpegSize, std::string> read_jpeg_size(std::string_view jpeg) {
  if (jpeg.empty()) return fail(std::string("JPEG data is empty"));
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = on_error;
  errors.base.emit_message = on_message;
  // Nothing with a destructor may live between setjmp and a longjmp back to it.
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return fail(std::string(errors.message));
  }
  jpeg_create_decompress(&info);
  info.mem->max_memory_to_use = kDecoderMemoryLimitBytes;
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()),
               static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  const JpegSize size{static_cast<std::int64_t>(info.image_width),
                      static_cast<std::int64_t>(info.image_height)};
  jpeg_destroy_decompress(&info);
  return size;
}

}  // namespace tolv::document_detail
