// The receipt log reader (one JSON receipt a line) over a file descriptor.
#include <sys/mman.h>

#include "fuzz_input.hpp"
#include "print_core/store/receipt_log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("receipts", 0);
  if (fd < 0) std::abort();
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  (void)tolv::parse_receipt_lines(fd);
  ::close(fd);
  return 0;
}
