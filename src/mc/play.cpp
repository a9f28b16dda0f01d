#include "mc/play.hpp"

#include "api/settings.hpp"
#include "api/website.hpp"
#include "mc/launch.hpp"
#include "mc/main_mod.hpp"
#include "platform/files.hpp"
#include "platform/product.hpp"
#include "platform/text.hpp"

#include <filesystem>

namespace qm::mc {

namespace fs = std::filesystem;
using json::Json;

Json launch_result(bool close_on_launch, bool offline, std::uint32_t pid) {
  Json r = Json::object();
  r["closeOnLaunch"] = close_on_launch;
  if (offline) r["offline"] = true;
  r["ok"] = true;
  r["pid"] = pid;
  return r;
}

Json fallback_manifest() {
  Json m = Json::object();
  m["fabricLoaderVersion"] = std::string(kLoaderVersion);
  m["mcVersion"] = std::string(kGameVersion);
  return m;
}

std::string session_player_name(const api::AuthStorage& session) {
  return text::is_blank(session.mc_nick) ? session.username : session.mc_nick;
}

std::string offline_player_name(const std::optional<std::string>& nick, const std::optional<api::AuthStorage>& session,
                                std::string_view offline_nick) {
  if (nick && !text::is_blank(*nick)) return *nick;
  if (session) return session_player_name(*session);
  return std::string(offline_nick);
}

std::expected<Json, std::string> play_minecraft(const InstallContext& ctx) {
  const InstallContext online = ctx.in_mode(InstallMode::online);
  const api::LauncherSettings settings = api::load_settings();
  const auto named_dir = api::game_dir_of(settings);
  if (!named_dir) return std::unexpected(std::string(files::kNoGameDirText));
  const fs::path& game_dir = *named_dir;
  auto session = api::load_auth(game_dir);
  if (!session) return std::unexpected(std::string(kLoginFirst));

  auto manifest = api::api_manifest(online.endpoints);
  if (!manifest) return std::unexpected(manifest.error());
  auto mod_sha256 = ensure_mod_integrity(online, game_dir, *manifest);
  if (!mod_sha256) return std::unexpected(mod_sha256.error());
  auto launch_token = api::api_issue_launch_token(online.endpoints, session->token, *mod_sha256);
  if (!launch_token) return std::unexpected(launch_token.error());

  auto pid = launch_game(online, settings, session_player_name(*session), *launch_token, *manifest);
  if (!pid) return std::unexpected(pid.error());
  return launch_result(settings.close_on_launch, false, *pid);
}

std::expected<Json, std::string> play_minecraft_offline(const InstallContext& ctx,
                                                        const std::optional<std::string>& nick) {
  const InstallContext offline = ctx.in_mode(InstallMode::offline);
  const api::LauncherSettings settings = api::load_settings();
  const auto named_dir = api::game_dir_of(settings);
  if (!named_dir) return std::unexpected(std::string(files::kNoGameDirText));
  const fs::path& game_dir = *named_dir;

  Json manifest;
  if (auto fetched = api::api_manifest(offline.endpoints)) {
    manifest = std::move(*fetched);
    (void)ensure_mod_integrity(offline, game_dir, manifest);  // a failure does not stop the game
  } else {
    if (!find_existing_mod_jar(game_dir)) return std::unexpected(std::string(kNoLocalMod));
    manifest = fallback_manifest();
  }

  const auto session = api::load_auth(game_dir);
  const std::string name = offline_player_name(nick, session, settings.offline_nick);
  auto pid = launch_game(offline, settings, name, "", manifest);
  if (!pid) return std::unexpected(pid.error());
  return launch_result(settings.close_on_launch, true, *pid);
}

}  // namespace qm::mc
