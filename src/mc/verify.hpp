// Verify and repair: every installation stage without starting the game, with every file that has a
// known SHA-1 re-hashed and whatever is missing or wrong downloaded again.
#pragma once

#include "api/settings.hpp"
#include "mc/install_context.hpp"
#include "platform/json.hpp"

#include <expected>
#include <optional>
#include <string>

namespace qm::mc {

// Java 21 (8, 14, 22), then with a manifest the main mod (28, 34) and its versions, without one
// the default versions, then the game files in the verify mode whatever the context's (40 to 88),
// then 100. The reply:
// "Целостность подтверждена: {} и все ассеты/библиотеки SHA-1" with either
// "SHA-256 мода проверен ({first 12 digits})" or "Проверка мода пропущена (нет связи с сервером)".
// The first failing stage ends the call with its text, and no event at 100 is sent.
std::expected<std::string, std::string> verify_and_repair_game(const InstallContext& ctx,
                                                               const api::LauncherSettings& settings,
                                                               const std::optional<json::Json>& manifest);

// The command's body: the settings loaded now, the manifest fetched (a failure means none).
std::expected<std::string, std::string> verify_game_files(const InstallContext& ctx);

}  // namespace qm::mc
