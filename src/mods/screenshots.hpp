// The game's screenshots folder: the newest PNG files, opening one or the folder with the
// desktop's handler, and deleting one.
#pragma once

#include "platform/json.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::mods {

inline constexpr std::size_t kScreenshotLimit = 60;

// Written to the page as {"name","sizeBytes","modifiedMs"}.
struct ScreenshotEntry {
  std::string name;
  std::uint64_t size_bytes = 0;
  std::uint64_t modified_ms = 0;  // whole milliseconds since 1970 (0 before 1970)

  bool operator==(const ScreenshotEntry&) const = default;
};

json::OrderedJson to_json(const ScreenshotEntry& s);
json::OrderedJson to_json(const std::vector<ScreenshotEntry>& list);

// Opens a path with the desktop's handler without waiting for it. The default starts xdg-open.
using Opener = std::function<std::expected<void, std::string>(const std::string& path)>;
std::expected<void, std::string> open_with_desktop(const std::string& path);

// `game_dir` below is nothing when the settings name no game folder: such a folder holds nothing,
// and a change in it fails with files::kNoGameDirText.

// The 60 newest .png files (any case) with valid UTF-8 names, newest first, ties in listing
// order. Never fails: a missing or unreadable folder gives an empty list.
std::vector<ScreenshotEntry> list_screenshots(const std::optional<std::filesystem::path>& game_dir);

// Opens one screenshot. Refuses names with "..", a slash, a backslash or NUL, and names that are
// not a regular file in the folder.
std::expected<void, std::string> open_screenshot_file(const std::optional<std::filesystem::path>& game_dir,
                                                      std::string_view file_name,
                                                      const Opener& open = open_with_desktop);

// Deletes one screenshot; the same refusals as open_screenshot_file.
std::expected<void, std::string> delete_screenshot(const std::optional<std::filesystem::path>& game_dir,
                                                   std::string_view file_name);

// Creates the screenshots folder when missing and opens it.
std::expected<void, std::string> open_screenshots_dir(const std::optional<std::filesystem::path>& game_dir,
                                                      const Opener& open = open_with_desktop);

}  // namespace qm::mods
