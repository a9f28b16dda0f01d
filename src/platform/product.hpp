// Fixed product texts and versions shared by every module.
#pragma once

#include "platform/product_version.hpp"  // kLauncherVersion and its parts, from the project version

#include <string_view>

namespace qm {

inline constexpr std::string_view kProductName = "QuillMarrow Launcher";
inline constexpr std::string_view kAppIdentifier = "com.quillmarrow.launcher";
// Default game and loader versions, and the game version of the catalogue filters.
inline constexpr std::string_view kGameVersion = "1.21.11";
inline constexpr std::string_view kLoaderVersion = "0.18.4";
// File-name prefix of the main mod's jars, compared with the lower-cased file name.
inline constexpr std::string_view kMainModPrefix = "quillmarrow-";
// The player name when none is given: the settings' default offline nick and the launch's name for
// a blank one.
inline constexpr std::string_view kDefaultPlayerName = "QuillPlayer";

}  // namespace qm
