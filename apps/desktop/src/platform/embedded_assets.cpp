/*
 * Finds a file by a two-step hash lookup, with fallback names for page routes, and unpacks its
 * data into a string.
 */
#include "platform/embedded_assets.hpp"

#include <brotli/decode.h>

#include "platform/asset_hash.hpp"

namespace tolv::desktop {

const EmbeddedAsset* find_asset(const EmbeddedAssetSet& set, std::string_view path) {
  // With an empty table the modulo below would divide by zero.
  if (set.count == 0 || set.bucket_count == 0) return nullptr;
  const std::size_t bucket = asset_hash(0, path) % set.bucket_count;
  // The bucket's displacement seeds the second hash, which picks one slot. An unknown path also
  // lands on some slot, so the stored path must be compared.
  const std::size_t slot = asset_hash(set.displacements[bucket], path) % set.count;
  const EmbeddedAsset& entry = set.entries[slot];
  return entry.path == path ? &entry : nullptr;
}

const EmbeddedAsset* resolve_asset(const EmbeddedAssetSet& set, std::string_view path) {
  if (const auto* found = find_asset(set, path)) return found;
  const std::string text(path);
  if (const auto* found = find_asset(set, text + ".html")) return found;
  // Both "/docs" and "/docs/" become "/docs/index.html", without a double slash.
  const std::string folder = text.ends_with('/') ? text + "index.html" : text + "/index.html";
  if (const auto* found = find_asset(set, folder)) return found;
  return find_asset(set, "/index.html");
}

std::optional<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.raw_size, '\0');
  std::size_t decoded = out.size();
  const auto result =
      BrotliDecoderDecompress(asset.size, asset.data, &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  // A result shorter than the recorded size is a failure too; it would leave zero bytes at the
  // end.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.raw_size) return std::nullopt;
  return out;
}

}  // namespace tolv::desktop
