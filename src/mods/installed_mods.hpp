// The game folder's mods folder: the installed mod jars, and switching one on or off by renaming
// it between "name.jar" and "name.jar.disabled". Main mod jars are listed but never renamed.
#pragma once

#include "platform/json.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::mods {

// One installed mod. Written to the page as {"fileName","enabled","sizeKb","protected"}.
struct ModEntry {
  std::string file_name;      // the name as found, invalid UTF-8 replaced by U+FFFD
  bool enabled = false;       // ".jar" (true) or ".jar.disabled" (false)
  std::uint64_t size_kb = 0;  // size in bytes >> 10
  bool is_protected = false;  // a main mod jar: the lower-cased name begins with the main mod prefix

  bool operator==(const ModEntry&) const = default;
};

json::OrderedJson to_json(const ModEntry& m);
json::OrderedJson to_json(const std::vector<ModEntry>& list);

// `game_dir` below is nothing when the settings name no game folder: such a folder holds nothing,
// and a change in it fails with files::kNoGameDirText.

// The installed mods, sorted by lower-cased name (byte order, stable). A missing mods folder
// gives an empty list and is not created.
std::expected<std::vector<ModEntry>, std::string> list_mods(const std::optional<std::filesystem::path>& game_dir);

// Renames one mod to the other state and gives the new state (true: now enabled). Refuses main
// mod jars, names that could leave the mods folder, and a rename over an existing file.
std::expected<bool, std::string> toggle_mod(const std::optional<std::filesystem::path>& game_dir,
                                            std::string_view file_name);

}  // namespace qm::mods
