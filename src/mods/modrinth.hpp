// The mod catalogue: its own HTTP client, the search for Fabric mods of the game version and the
// record of one search hit with its "installed" mark. The install lives in modrinth_install.hpp.
#pragma once

#include "platform/http.hpp"
#include "platform/json.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::mods {

inline constexpr std::chrono::milliseconds kCatalogueTimeout{20'000};
// The maker's contact address, named in the catalogue client's user agent.
inline constexpr std::string_view kCatalogueContact = "support@quillmarrow.ru";
// Fixed search filters: Fabric mods for the game version the launcher installs (kGameVersion, put at
// "{}"), one page of 15 hits.
inline constexpr std::string_view kSearchFacets = R"([["versions:{}"],["categories:fabric"],["project_type:mod"]])";
inline constexpr std::string_view kSearchLimit = "15";

// Where the catalogue is and how long one request (body included) may take.
struct Catalogue {
  std::string base;  // the API's base address, without a trailing slash
  std::chrono::milliseconds timeout = kCatalogueTimeout;
};

// "QuillMarrow-Launcher/", the launcher version and " (support@quillmarrow.ru)".
std::string catalogue_user_agent();

// A new client on every call, with the catalogue user agent and a whole-request time-out.
std::expected<http::Client, std::string> modrinth_client(std::chrono::milliseconds timeout = kCatalogueTimeout);

// Parses a catalogue reply body with the nesting limit; the error is the client's decoding text.
std::expected<json::Json, std::string> decode_catalogue_body(std::string_view body);

// One search hit, sent to the page with its keys in this order.
struct ModrinthHit {
  std::string project_id{};
  std::string slug{};
  std::string title{};
  std::string description{};
  std::string author{};
  std::uint64_t downloads = 0;
  std::string icon_url{};
  bool installed = false;

  bool operator==(const ModrinthHit&) const = default;
};

json::OrderedJson to_json(const ModrinthHit& hit);
json::OrderedJson to_json(const std::vector<ModrinthHit>& hits);

// Maps one catalogue hit: texts that are not JSON strings become empty, `downloads` that is not an
// unsigned integer becomes 0. `installed` is left false.
ModrinthHit hit_from_json(const json::Json& hit);

// Whether a hit with this slug is installed: some lower-cased installed file name contains the
// lower-cased slug, or the slug with every '-' removed. An empty slug is never installed.
bool is_installed(std::string_view slug, std::span<const std::string> installed_names);

// Searches the catalogue (one page of at most 15 hits from `offset`) and marks the hits whose mod
// is found in the game folder's mods folder, enabled or disabled (none when `game_dir` is nothing:
// the settings name no game folder).
std::expected<std::vector<ModrinthHit>, std::string> modrinth_search(
    const Catalogue& catalogue, const std::optional<std::filesystem::path>& game_dir, std::string_view query,
    std::uint32_t offset);

}  // namespace qm::mods
