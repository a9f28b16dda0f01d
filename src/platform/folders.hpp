// Known folders and environment look-ups, with the Linux stand-ins for the Windows folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::folders {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_utf8(const char* name);

// `base` joined with one more component; a separator is added only when `base` lacks one.
std::filesystem::path join_component(const std::filesystem::path& base, std::string_view name);

// Where per-user local application data lives: LOCALAPPDATA, else XDG_DATA_HOME, else
// ~/.local/share. Nothing when none of them is known.
std::optional<std::filesystem::path> local_data_root();
// Where roaming application data lives (the parent of the default game folder): APPDATA, else HOME.
std::optional<std::filesystem::path> roaming_data_root();
// Per-user cache: XDG_CACHE_HOME, else ~/.cache.
std::optional<std::filesystem::path> cache_root();

// The login name: USERNAME when set and not empty, else USER.
std::string user_name();

}  // namespace qm::folders
