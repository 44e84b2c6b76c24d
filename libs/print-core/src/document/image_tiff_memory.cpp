/*
 * Lets libtiff read and write memory through callbacks that share one TiffMemory. Whether output
 * is set picks the buffer: null means the fixed input view, non-null the growing vector. Reads,
 * writes and seeks move the same pos, which both open functions rewind. The error handler is
 * registered before the open call, so even a failed open leaves its message in memory.error.
 */
#include "document/image_tiff_memory.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tolv::image_detail {
namespace {

TiffMemory* memory_of(thandle_t handle) { return static_cast<TiffMemory*>(handle); }

std::uint64_t size_of(const TiffMemory& m) { return m.output != nullptr ? m.output->size() : m.input.size(); }

tmsize_t on_read(thandle_t handle, void* data, tmsize_t length) {
  TiffMemory& m = *memory_of(handle);
  const std::uint64_t size = size_of(m);
  // A seek may leave pos beyond the end, so this test must precede size - m.pos, which would wrap.
  // With 100 bytes and pos 90, a request for 20 copies 10.
  if (length <= 0 || m.pos >= size) return 0;
  const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(length), size - m.pos);
  const std::uint8_t* src = m.output != nullptr ? m.output->data() : m.input.data();
  std::memcpy(data, src + m.pos, n);
  m.pos += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t on_write(thandle_t handle, void* data, tmsize_t length) {
  TiffMemory& m = *memory_of(handle);
  if (m.output == nullptr || length < 0) return -1;
  const std::uint64_t end = m.pos + static_cast<std::uint64_t>(length);
  // Grows but never shrinks, so libtiff can go back and patch earlier bytes without losing later
  // ones. A gap left by a seek is filled with zeros.
  if (end > m.output->size()) m.output->resize(end);
  std::memcpy(m.output->data() + m.pos, data, static_cast<std::size_t>(length));
  m.pos = end;
  return length;
}

toff_t on_seek(thandle_t handle, toff_t offset, int whence) {
  TiffMemory& m = *memory_of(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = m.pos;
  if (whence == SEEK_END) base = size_of(m);
  // offset is unsigned: a step back by 20 arrives wrapped, and the addition wraps again, so pos
  // 100 becomes 80.
  m.pos = base + offset;
  return m.pos;
}

int on_close(thandle_t) { return 0; }
toff_t on_size(thandle_t handle) { return size_of(*memory_of(handle)); }
// Reading maps the input bytes themselves: no copy, and libtiff's unmapped tile reader
// refuses some valid uncompressed tiles.
int on_map(thandle_t handle, void** base, toff_t* size) {
  TiffMemory& m = *memory_of(handle);
  // A later write may resize the vector and move its bytes, so no mapping is offered while
  // writing.
  if (m.output != nullptr) return 0;
  *base = const_cast<std::uint8_t*>(m.input.data());
  *size = m.input.size();
  return 1;
}
void on_unmap(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* m = static_cast<TiffMemory*>(user);
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  // Each message replaces the one before, so the caller sees the last error, cut to 511 characters
  // before the module prefix.
  m->error = module != nullptr && *module != '\0' ? std::string(module) + ": " + text : std::string(text);
  return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

TiffHandle open(TiffMemory& memory, const char* mode, std::uint64_t max_alloc) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  if (max_alloc > 0) TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(max_alloc));
  TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, &memory);
  TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, &memory);
  TIFF* tif = TIFFClientOpenExt("memory", mode, &memory, on_read, on_write, on_seek, on_close, on_size,
                                on_map, on_unmap, options);
  TIFFOpenOptionsFree(options);
  return TiffHandle(tif);
}

}  // namespace

TiffHandle open_tiff_reader(TiffMemory& memory, std::uint64_t max_alloc) {
  memory.output = nullptr;
  memory.pos = 0;
  return open(memory, "r", max_alloc);
}

// The caller sets memory.output first; while it is null, on_write answers -1.
TiffHandle open_tiff_writer(TiffMemory& memory) {
  memory.pos = 0;
  return open(memory, "w", 0);
}

}  // namespace tolv::image_detail
