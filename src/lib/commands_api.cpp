// Bindings of the account, main mod configuration and cloud backup commands.
#include "lib/commands.hpp"

namespace qm::commands {

CommandResult restore_session(CommandContext&) { return not_built(); }

CommandResult auth_submit(CommandContext& c) {
  for (const char* key : {"mode", "username", "password", "mcNick"}) {
    if (auto v = c.required_string(key); !v) return std::unexpected(v.error());
  }
  return not_built();
}

CommandResult auth_browser_login(CommandContext&) { return not_built(); }
CommandResult auth_logout(CommandContext&) { return not_built(); }
CommandResult read_mod_config(CommandContext&) { return not_built(); }

CommandResult write_mod_config_patch(CommandContext& c) {
  if (auto v = c.required_value("patch"); !v) return std::unexpected(v.error());
  return not_built();
}

CommandResult reset_mod_config(CommandContext&) { return not_built(); }
CommandResult backup_config(CommandContext&) { return not_built(); }
CommandResult restore_config(CommandContext&) { return not_built(); }

}  // namespace qm::commands
