// Bindings of the account, main mod configuration and cloud backup commands.
#include "api/account.hpp"
#include "api/browser_login.hpp"
#include "api/cloud_backup.hpp"
#include "api/mod_config.hpp"
#include "api/settings.hpp"
#include "lib/commands.hpp"

#include <filesystem>
#include <optional>

namespace qm::commands {

namespace {

// The game folder of the settings read now; nothing when mcDir names no folder.
std::optional<std::filesystem::path> game_dir() { return api::game_dir_of(api::load_settings()); }

CommandResult text_result(std::expected<std::string, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return reply_text(*r);
}

CommandResult value_result(std::expected<json::Json, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return reply(*r);
}

}  // namespace

CommandResult restore_session(CommandContext& c) { return reply(api::restore_session(c.endpoints, game_dir())); }

CommandResult auth_submit(CommandContext& c) {
  auto mode = c.required_string("mode");
  if (!mode) return std::unexpected(mode.error());
  auto username = c.required_string("username");
  if (!username) return std::unexpected(username.error());
  auto password = c.required_string("password");
  if (!password) return std::unexpected(password.error());
  auto mc_nick = c.required_string("mcNick");
  if (!mc_nick) return std::unexpected(mc_nick.error());
  return value_result(api::auth_submit(c.endpoints, game_dir(), *mode, *username, *password, *mc_nick));
}

CommandResult auth_browser_login(CommandContext& c) { return value_result(api::browser_login(c.endpoints, game_dir())); }

CommandResult auth_logout(CommandContext&) {
  if (auto r = api::auth_logout(game_dir()); !r) return std::unexpected(r.error());
  return reply_null();
}

CommandResult read_mod_config(CommandContext&) { return value_result(api::read_mod_config_json(game_dir())); }

CommandResult write_mod_config_patch(CommandContext& c) {
  auto patch = c.required_value("patch");
  if (!patch) return std::unexpected(patch.error());
  return value_result(api::patch_mod_config_json(game_dir(), *patch));
}

CommandResult reset_mod_config(CommandContext&) { return text_result(api::reset_mod_config_file(game_dir())); }

CommandResult backup_config(CommandContext& c) { return text_result(api::backup_config(c.endpoints, game_dir())); }

CommandResult restore_config(CommandContext& c) { return text_result(api::restore_config(c.endpoints, game_dir())); }

}  // namespace qm::commands
