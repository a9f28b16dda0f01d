// Bindings of the account, main mod configuration and cloud backup commands.
#include "api/account.hpp"
#include "api/browser_login.hpp"
#include "api/cloud_backup.hpp"
#include "api/mod_config.hpp"
#include "api/settings.hpp"
#include "lib/commands.hpp"

namespace qm::commands {

using api::current_game_dir;

CommandResult restore_session(CommandContext& c) {
  return reply(api::restore_session(c.endpoints, current_game_dir()));
}

CommandResult auth_submit(CommandContext& c) {
  auto mode = c.required_string("mode");
  if (!mode) return std::unexpected(mode.error());
  auto username = c.required_string("username");
  if (!username) return std::unexpected(username.error());
  auto password = c.required_string("password");
  if (!password) return std::unexpected(password.error());
  auto mc_nick = c.required_string("mcNick");
  if (!mc_nick) return std::unexpected(mc_nick.error());
  return reply_from(api::auth_submit(c.endpoints, current_game_dir(), *mode, *username, *password, *mc_nick));
}

CommandResult auth_browser_login(CommandContext& c) {
  return reply_from(api::browser_login(c.endpoints, current_game_dir()));
}

CommandResult auth_logout(CommandContext&) { return reply_from(api::auth_logout(current_game_dir())); }

CommandResult read_mod_config(CommandContext&) { return reply_from(api::read_mod_config_json(current_game_dir())); }

CommandResult write_mod_config_patch(CommandContext& c) {
  auto patch = c.required_value("patch");
  if (!patch) return std::unexpected(patch.error());
  return reply_from(api::patch_mod_config_json(current_game_dir(), *patch));
}

CommandResult reset_mod_config(CommandContext&) { return reply_from(api::reset_mod_config_file(current_game_dir())); }

CommandResult backup_config(CommandContext& c) {
  return reply_from(api::backup_config(c.endpoints, current_game_dir()));
}

CommandResult restore_config(CommandContext& c) {
  return reply_from(api::restore_config(c.endpoints, current_game_dir()));
}

}  // namespace qm::commands
