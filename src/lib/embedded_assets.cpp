#include "lib/embedded_assets.hpp"

#include <brotli/decode.h>

namespace qm {

const EmbeddedAsset* EmbeddedAssetTable::find(std::string_view key) const {
  for (const auto& a : entries()) {
    if (key == a.key) return &a;
  }
  return nullptr;
}

std::expected<std::string, std::string> EmbeddedAssetTable::read(std::string_view key) const {
  const EmbeddedAsset* a = find(key);
  if (a == nullptr) return std::unexpected("no page file " + std::string(key));
  std::string out(a->size, '\0');
  std::size_t out_size = out.size();
  auto rc = BrotliDecoderDecompress(a->brotli.size(), a->brotli.data(), &out_size,
                                    reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != a->size) {
    return std::unexpected("corrupt page file " + std::string(key));
  }
  return out;
}

std::span<const EmbeddedAsset> EmbeddedAssetTable::entries() const {
  return {kEmbeddedAssets, kEmbeddedAssetCount};
}

std::string_view EmbeddedAssetTable::content_type(std::string_view key) {
  if (key.ends_with(".html")) return "text/html";
  if (key.ends_with(".js")) return "text/javascript";
  if (key.ends_with(".css")) return "text/css";
  if (key.ends_with(".png")) return "image/png";
  if (key.ends_with(".svg")) return "image/svg+xml";
  if (key.ends_with(".json")) return "application/json";
  return "application/octet-stream";
}

}  // namespace qm
