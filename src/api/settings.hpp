// The launcher settings record, its file settings.json and the two folders every path is built on.
#pragma once

#include "platform/json.hpp"
#include "platform/product.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::api {

struct LauncherSettings {
  std::uint64_t ram_mb = 4096;
  std::string jvm_preset = "g1gc";
  std::string custom_jvm_args;
  std::string mc_dir;  // the default game folder when built by default_settings()
  std::string quick_server;
  std::vector<std::string> saved_servers;
  bool close_on_launch = false;
  bool safe_mode = false;
  std::string offline_nick{kDefaultPlayerName};
  std::string custom_java_path;

  bool operator==(const LauncherSettings&) const = default;
};

// The launcher data folder: QuillMarrowLauncher in the local application-data folder.
std::filesystem::path launcher_data_dir();
// The default game folder: .minecraft in the roaming application-data folder.
std::filesystem::path default_minecraft_dir();
// settings.json in the launcher data folder.
std::filesystem::path settings_file_path();

// The default record, with mc_dir taken from default_minecraft_dir() now.
LauncherSettings default_settings();

// The game folder that mc_dir names; nothing when the text names no folder: it is empty or blank
// (it would name the launcher's current folder) or holds NUL. Without a folder, reads find nothing
// and writes and deletions fail with files::kNoGameDirText.
std::optional<std::filesystem::path> game_dir_of(const LauncherSettings& s);
// The game folder of the settings as load_settings reads them now.
std::optional<std::filesystem::path> current_game_dir();

// Reads a record from a JSON value (map or sequence form); missing keys take their defaults.
std::expected<LauncherSettings, std::string> settings_from_json(const json::Json& value);
// Reads a record from the text of settings.json (one value, no byte-order mark, no key twice).
std::expected<LauncherSettings, std::string> settings_from_text(std::string_view text);

json::OrderedJson settings_to_json(const LauncherSettings& s);
std::string settings_pretty(const LauncherSettings& s);
std::string settings_compact(const LauncherSettings& s);

// Never fails: a missing, unreadable or rejected file gives the defaults. A blank offline_nick is
// repaired to "QuillPlayer" and the whole record saved back under the file's lock, over the record
// the file holds by then (the outcome of that save ignored).
LauncherSettings load_settings();
// Replaces settings.json whole with the record (through a temporary file and a rename), under the
// file's lock, which holds across launcher processes; the file keeps the permissions of the one it
// replaces. The lock's error when the other launchers cannot be held off.
std::expected<void, std::string> save_settings(const LauncherSettings& s);

}  // namespace qm::api
