// The asset stage: the asset index of the game version in assets/indexes and every object it lists
// in assets/objects, tested and downloaded with a bounded number of downloads at a time.
#pragma once

#include "mc/install_context.hpp"
#include "platform/endpoints.hpp"
#include "platform/json.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qm::mc {

// The store address of one object: the asset store's root, "/", the first two digits, "/", the hash.
std::string asset_object_url(const Endpoints& endpoints, std::string_view hash);

// The last stage of ensure_vanilla_and_fabric. Without an `assetIndex` object holding `id` and
// `url` texts it does nothing. Offline nothing is downloaded and no object is tested. Otherwise the
// index (assets/indexes/{id}.json) is downloaded when missing or empty, or when verifying and its
// SHA-1 differs (step at 64 percent), and ensure_assets follows. The downloads go through the
// context's client (a new one when it has none).
std::expected<void, std::string> ensure_asset_stage(const InstallContext& ctx, const std::filesystem::path& game_dir,
                                                    const json::Json& version_description);

// Reads the index and tests every object it lists (in byte order of the asset names): missing, or
// of another size than the index gives, or (when verifying) of another SHA-1 than its hash means it
// is fetched. Each hash is fetched once, however many names list it. The fetches run at most
// options.max_asset_downloads at a time over the context's client (a new one when it has none);
// the first failure stops the others and ends the stage with its text. Steps: 68 with "0/N", then
// every 20th and the last object. Offline it does nothing. At its end the free memory of the whole
// process is handed back to the system (memory::release_free_memory).
std::expected<void, std::string> ensure_assets(const InstallContext& ctx, const std::filesystem::path& game_dir,
                                               const std::filesystem::path& index_path);

}  // namespace qm::mc
