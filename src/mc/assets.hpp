// The asset stage: the asset index of the game version in assets/indexes and every object it lists
// in assets/objects, tested and downloaded with a bounded number of downloads at a time.
#pragma once

#include "mc/install_options.hpp"
#include "platform/endpoints.hpp"
#include "platform/http.hpp"
#include "platform/json.hpp"
#include "platform/page_call.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace qm::mc {

// The store address of one object: the asset store's root, "/", the first two digits, "/", the hash.
std::string asset_object_url(const Endpoints& endpoints, std::string_view hash);

// The last stage of ensure_vanilla_and_fabric. Without an `assetIndex` object holding `id` and
// `url` texts it does nothing. Otherwise the index (assets/indexes/{id}.json) is downloaded when
// missing or empty, or when `verify` is on and its SHA-1 differs (step at 64 percent); offline
// nothing is downloaded and no object is tested. Online, ensure_assets follows.
std::expected<void, std::string> ensure_asset_stage(const std::shared_ptr<EventSink>& app,
                                                    const std::filesystem::path& game_dir,
                                                    const json::Json& version_description, bool verify, bool offline,
                                                    const http::Client& client, const Endpoints& endpoints,
                                                    const InstallOptions& options = {});

// Reads the index and tests every object it lists (in byte order of the asset names): missing, or
// of another size than the index gives, or (with `verify`) of another SHA-1 than its hash means it
// is fetched. Each hash is fetched once, however many names list it. The fetches run at most
// options.max_asset_downloads at a time over the one client; the first failure stops the others
// and ends the stage with its text. Steps: 68 with "0/N", then every 20th and the last object.
std::expected<void, std::string> ensure_assets(const std::shared_ptr<EventSink>& app,
                                               const std::filesystem::path& game_dir,
                                               const std::filesystem::path& index_path, bool verify,
                                               const http::Client& client, const Endpoints& endpoints,
                                               const InstallOptions& options = {});

}  // namespace qm::mc
