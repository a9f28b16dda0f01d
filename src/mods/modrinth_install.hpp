// Installs a catalogue project into the game folder's mods folder together with its required
// dependencies, at most two levels deep.
#pragma once

#include "mods/modrinth.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::mods {

// Projects deeper than this below the requested one are not installed.
inline constexpr unsigned kMaxDependencyDepth = 2;

// Walks the project and its required dependencies depth-first (a dependency list is taken in
// reverse, each project once). For each project: the first version for Fabric and the game
// version, its primary file (or its first), checked against its SHA-512 when one is given and
// written unless a file of that name is present. Returns the names written, in order. The first
// failure ends the install; files written before it stay. When `game_dir` is nothing (the settings
// name no game folder) nothing is installed: files::kNoGameDirText.
std::expected<std::vector<std::string>, std::string> modrinth_install(
    const Catalogue& catalogue, const std::optional<std::filesystem::path>& game_dir, std::string_view project_id);

}  // namespace qm::mods
