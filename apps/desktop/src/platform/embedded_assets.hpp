// The built front end compiled into the program: brotli-compressed files found through a
// perfect-hash table, the host's injected script and its hash for the content policy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolv::desktop {

struct EmbeddedAsset {
  std::string_view path;  // from the origin's root, beginning "/"
  const unsigned char* data;
  std::size_t size;  // compressed bytes
  std::size_t raw_size;
  std::string_view mime;
};

struct EmbeddedAssetSet {
  const EmbeddedAsset* entries;
  std::size_t count;
  const std::uint32_t* displacements;
  std::size_t bucket_count;
  std::string_view host_script;
  std::string_view script_hash;  // the policy source expression, 'sha256-...'
};

// The set compiled into this program (generated at build time).
const EmbeddedAssetSet& embedded_assets();

const EmbeddedAsset* find_asset(const EmbeddedAssetSet& set, std::string_view path);
// The entry answering a request path: the path, then ".html", then "/index.html" appended,
// and finally the entry page.
const EmbeddedAsset* resolve_asset(const EmbeddedAssetSet& set, std::string_view path);
std::optional<std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace tolv::desktop
