// Build step: compiles every file of the built front end into one C++ source, brotli
// compressed, in a perfect-hash table, together with the host script and its policy hash.
// Usage: asset_gen <dist folder> <host script> <output .cpp>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/asset_hash.hpp"

namespace fs = std::filesystem;
using tolv::desktop::asset_hash;

namespace {

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string mime_for(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json" || ext == ".map") return "application/json";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".woff") return "font/woff";
  if (ext == ".ttf") return "font/ttf";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".webp") return "image/webp";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::string compress(const std::string& raw) {
  std::size_t size = BrotliEncoderMaxCompressedSize(raw.size());
  if (size == 0) size = raw.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string script_hash(const std::string& script) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
  unsigned char encoded[64] = {};
  const int n = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n)) + "'";
}

std::string c_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n\"\n\"";
    } else if (c < 0x20 || c >= 0x7F || c == '?') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

struct Entry {
  std::string path;
  std::string data;
  std::size_t raw_size;
  std::string mime;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: asset_gen <dist> <host script> <output>\n";
    return 2;
  }
  const fs::path dist = argv[1];
  const std::string host_script = read_all(argv[2]);
  std::vector<Entry> entries;
  if (fs::is_directory(dist)) {
    for (const auto& item : fs::recursive_directory_iterator(dist)) {
      if (!item.is_regular_file()) continue;
      const std::string raw = read_all(item.path());
      entries.push_back({"/" + fs::relative(item.path(), dist).generic_string(), compress(raw), raw.size(),
                         mime_for(item.path())});
    }
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });

  // Hash and displace: each bucket gets the first seed that puts all its keys on free slots.
  const std::size_t n = entries.size();
  const std::size_t buckets = std::max<std::size_t>(1, (n + 1) / 2);
  std::vector<std::uint32_t> displacement(buckets, 0);
  std::vector<int> slot_of(n, -1);
  if (n > 0) {
    std::vector<std::vector<std::size_t>> members(buckets);
    for (std::size_t i = 0; i < n; ++i) members[asset_hash(0, entries[i].path) % buckets].push_back(i);
    std::vector<std::size_t> order(buckets);
    for (std::size_t b = 0; b < buckets; ++b) order[b] = b;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });
    std::vector<bool> used(n, false);
    for (std::size_t b : order) {
      if (members[b].empty()) continue;
      for (std::uint32_t seed = 1;; ++seed) {
        std::vector<std::size_t> slots;
        bool fits = true;
        for (std::size_t i : members[b]) {
          const std::size_t s = asset_hash(seed, entries[i].path) % n;
          if (used[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
            fits = false;
            break;
          }
          slots.push_back(s);
        }
        if (!fits) continue;
        displacement[b] = seed;
        for (std::size_t k = 0; k < slots.size(); ++k) {
          used[slots[k]] = true;
          slot_of[members[b][k]] = static_cast<int>(slots[k]);
        }
        break;
      }
    }
  }

  std::ofstream out(argv[3], std::ios::binary);
  out << "// Generated from the built front end; do not edit.\n";
  out << "#include \"platform/embedded_assets.hpp\"\n\nnamespace tolv::desktop {\nnamespace {\n";
  for (std::size_t i = 0; i < n; ++i) {
    out << "const unsigned char kData" << i << "[] = {";
    for (std::size_t k = 0; k < entries[i].data.size(); ++k) {
      if (k % 24 == 0) out << "\n";
      out << static_cast<unsigned>(static_cast<unsigned char>(entries[i].data[k])) << ",";
    }
    out << "0};\n";
  }
  std::vector<std::size_t> by_slot(n);
  for (std::size_t i = 0; i < n; ++i) by_slot[static_cast<std::size_t>(slot_of[i])] = i;
  out << "const EmbeddedAsset kEntries[] = {\n";
  for (std::size_t s = 0; s < n; ++s) {
    const Entry& e = entries[by_slot[s]];
    out << "  {" << c_string(e.path) << ", kData" << by_slot[s] << ", " << e.data.size() << ", " << e.raw_size
        << ", " << c_string(e.mime) << "},\n";
  }
  if (n == 0) out << "  {\"\", nullptr, 0, 0, \"\"},\n";
  out << "};\nconst std::uint32_t kDisplacements[] = {";
  for (std::size_t b = 0; b < buckets; ++b) out << displacement[b] << ",";
  out << "};\nconst char kHostScript[] = " << c_string(host_script) << ";\n";
  out << "const char kScriptHash[] = " << c_string(script_hash(host_script)) << ";\n";
  out << "}  // namespace\n\nconst EmbeddedAssetSet& embedded_assets() {\n";
  out << "  static const EmbeddedAssetSet set{kEntries, " << n << ", kDisplacements, " << buckets
      << ", std::string_view(kHostScript, sizeof kHostScript - 1), kScriptHash};\n  return set;\n}\n\n}  // "
         "namespace tolv::desktop\n";
  return out.good() ? 0 : 1;
}
