// The command bindings: each decodes its arguments, reads the settings where the table says so,
// calls its component function and gives the reply.
#pragma once

#include "lib/dispatcher.hpp"

namespace qm::commands {

// Application, settings and manifest.
CommandResult get_system_info(CommandContext& c);
CommandResult get_settings(CommandContext& c);
CommandResult set_settings(CommandContext& c);
CommandResult fetch_manifest(CommandContext& c);

// Account, main mod configuration and its cloud backup.
CommandResult restore_session(CommandContext& c);
CommandResult auth_submit(CommandContext& c);
CommandResult auth_browser_login(CommandContext& c);
CommandResult auth_logout(CommandContext& c);
CommandResult read_mod_config(CommandContext& c);
CommandResult write_mod_config_patch(CommandContext& c);
CommandResult reset_mod_config(CommandContext& c);
CommandResult backup_config(CommandContext& c);
CommandResult restore_config(CommandContext& c);

// Game install and launch.
CommandResult play_minecraft(CommandContext& c);
CommandResult play_minecraft_offline(CommandContext& c);
CommandResult verify_game_files(CommandContext& c);

// Mods folder, logs, crash reports, support report, screenshots.
CommandResult get_mods(CommandContext& c);
CommandResult set_mod_enabled(CommandContext& c);
CommandResult get_latest_crash(CommandContext& c);
CommandResult analyze_crash(CommandContext& c);
CommandResult get_latest_log(CommandContext& c);
CommandResult get_support_report(CommandContext& c);
CommandResult get_screenshots(CommandContext& c);
CommandResult open_screenshot(CommandContext& c);
CommandResult remove_screenshot(CommandContext& c);
CommandResult open_screenshots_folder(CommandContext& c);

// Catalogue and server status.
CommandResult search_modrinth_mods(CommandContext& c);
CommandResult install_modrinth_mod(CommandContext& c);
CommandResult ping_mc_server(CommandContext& c);

}  // namespace qm::commands
