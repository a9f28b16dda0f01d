// The page files compiled into the program: each one Brotli stream, looked up by exact key.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace qm {

struct EmbeddedAsset {
  const char* key;                         // "/index.html", "/app.js", "/styles.css", "/icon.png"
  std::span<const unsigned char> brotli;   // the compressed bytes
  std::size_t size;                        // the size of the original file
};

// Generated at build time from ui/.
extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;

class EmbeddedAssetTable {
 public:
  // The asset with exactly this key; nothing for any other key.
  const EmbeddedAsset* find(std::string_view key) const;
  // The original bytes of the asset with this key.
  std::expected<std::string, std::string> read(std::string_view key) const;
  std::span<const EmbeddedAsset> entries() const;

  // The content type served for a key, by its extension.
  static std::string_view content_type(std::string_view key);
};

}  // namespace qm
