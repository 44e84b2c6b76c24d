// Immutable bytes shared by owners: a document handed to an operation that suspends keeps its
// bytes alive for as long as any step of that operation still holds a copy, and copies are
// cheap (no byte is copied).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolv {

class SharedBytes {
 public:
  SharedBytes() = default;
  // Takes the bytes (move a string in to avoid a copy).
  SharedBytes(std::string bytes)  // NOLINT(google-explicit-constructor)
      : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}
  SharedBytes(const char* text) : SharedBytes(std::string(text)) {}  // NOLINT(google-explicit-constructor)
  explicit SharedBytes(const std::vector<std::uint8_t>& bytes)
      : SharedBytes(std::string(bytes.begin(), bytes.end())) {}
  explicit SharedBytes(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}

  static SharedBytes copy_of(std::string_view bytes) { return SharedBytes(std::string(bytes)); }

  std::string_view view() const { return bytes_ ? std::string_view(*bytes_) : std::string_view(); }
  const char* data() const { return view().data(); }
  std::size_t size() const { return bytes_ ? bytes_->size() : 0; }
  bool empty() const { return size() == 0; }
  // Holders of these bytes, this one included (0 when empty).
  long use_count() const { return bytes_.use_count(); }

  friend bool operator==(const SharedBytes& a, const SharedBytes& b) { return a.view() == b.view(); }

 private:
  std::shared_ptr<const std::string> bytes_;
};

}  // namespace tolv
