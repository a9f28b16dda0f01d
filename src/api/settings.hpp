// The launcher settings record, its file settings.json and the two folders every path is built on.
#pragma once

#include "platform/json.hpp"
#include "platform/product.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace qm::api {

struct LauncherSettings {
  std::uint64_t ramMb = 4096;
  std::string jvmPreset = "g1gc";
  std::string customJvmArgs;
  std::string mcDir;  // the default game folder when built by default_settings()
  std::string quickServer;
  std::vector<std::string> savedServers;
  bool closeOnLaunch = false;
  bool safeMode = false;
  std::string offlineNick{kDefaultPlayerName};
  std::string customJavaPath;

  bool operator==(const LauncherSettings&) const = default;
};

// The launcher data folder: QuillMarrowLauncher in the local application-data folder.
std::filesystem::path launcher_data_dir();
// The default game folder: .minecraft in the roaming application-data folder.
std::filesystem::path default_minecraft_dir();
// settings.json in the launcher data folder.
std::filesystem::path settings_file_path();

// The default record, with mcDir taken from default_minecraft_dir() now.
LauncherSettings default_settings();

// Reads a record from a JSON value (map or sequence form); missing keys take their defaults.
std::expected<LauncherSettings, std::string> settings_from_json(const json::Json& value);
// Reads a record from the text of settings.json (one value, no byte-order mark, no key twice).
std::expected<LauncherSettings, std::string> settings_from_text(std::string_view text);

json::OrderedJson settings_to_json(const LauncherSettings& s);
std::string settings_pretty(const LauncherSettings& s);
std::string settings_compact(const LauncherSettings& s);

// Never fails: a missing, unreadable or rejected file gives the defaults. A blank offlineNick is
// repaired to "QuillPlayer" and the whole record saved back (the outcome of that save ignored).
LauncherSettings load_settings();
// Replaces settings.json whole with the record (through a temporary file and a rename).
std::expected<void, std::string> save_settings(const LauncherSettings& s);

}  // namespace qm::api
