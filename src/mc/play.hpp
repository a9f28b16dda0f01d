// The two ways of starting the game: online, with the website's launch token, and offline under a
// chosen name, falling back to the main mod jar on disk when the website cannot be reached. Each
// reloads the settings, the session and the manifest, and replies a LaunchResult.
#pragma once

#include "api/auth_storage.hpp"
#include "mc/install_context.hpp"
#include "platform/json.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qm::mc {

inline constexpr std::string_view kLoginFirst = "Сначала войдите в аккаунт QuillMarrow или выберите «Играть офлайн»";
inline constexpr std::string_view kNoLocalMod = "Нет интернета, а локальный мод quillmarrow-*.jar ещё не скачан";

// {"closeOnLaunch", "offline" (offline play only, true), "ok": true, "pid"}, keys in byte order.
json::Json launch_result(bool close_on_launch, bool offline, std::uint32_t pid);

// The manifest offline play uses when the website cannot be reached: the default versions only.
json::Json fallback_manifest();

// The session's mc_nick when not blank (as stored), else its username as stored, even when blank.
std::string session_player_name(const api::AuthStorage& session);

// Offline: `nick` when present and not blank (unchanged); else the session's name; else, without a
// session, `offline_nick`.
std::string offline_player_name(const std::optional<std::string>& nick, const std::optional<api::AuthStorage>& session,
                                 std::string_view offline_nick);

// Online play: session required, manifest, main mod (28, 34), launch token, then launch_game in the
// online mode (the context's mode is not looked at).
std::expected<json::Json, std::string> play_minecraft(const InstallContext& ctx);

// Offline play: the manifest when it can be fetched (the main mod then checked, a failure ignored),
// else the fallback manifest when a main mod jar is present (kNoLocalMod otherwise); no launch
// token, and launch_game in the offline mode (no game file downloaded; the context's mode is not
// looked at).
std::expected<json::Json, std::string> play_minecraft_offline(const InstallContext& ctx,
                                                              const std::optional<std::string>& nick);

}  // namespace qm::mc
