// Bindings of the mods folder, log, crash report, support report and screenshot commands.
#include "api/settings.hpp"
#include "lib/commands.hpp"
#include "mods/installed_mods.hpp"

#include <filesystem>

namespace qm::commands {

namespace {

// The game folder: mcDir of the settings, taken as a path exactly as stored.
std::filesystem::path game_dir() { return std::filesystem::path(api::load_settings().mcDir); }

}  // namespace

CommandResult get_mods(CommandContext&) {
  auto list = mods::list_mods(game_dir());
  if (!list) return std::unexpected(list.error());
  return reply(mods::to_json(*list));
}

CommandResult set_mod_enabled(CommandContext& c) {
  auto file_name = c.required_string("fileName");
  if (!file_name) return std::unexpected(file_name.error());
  auto enabled = mods::toggle_mod(game_dir(), *file_name);
  if (!enabled) return std::unexpected(enabled.error());
  return reply(json::Json(*enabled));
}

CommandResult get_latest_crash(CommandContext&) { return not_built(); }
CommandResult analyze_crash(CommandContext&) { return not_built(); }
CommandResult get_latest_log(CommandContext&) { return not_built(); }
CommandResult get_support_report(CommandContext&) { return not_built(); }
CommandResult get_screenshots(CommandContext&) { return not_built(); }

CommandResult open_screenshot(CommandContext& c) {
  if (auto v = c.required_string("fileName"); !v) return std::unexpected(v.error());
  return not_built();
}

CommandResult remove_screenshot(CommandContext& c) {
  if (auto v = c.required_string("fileName"); !v) return std::unexpected(v.error());
  return not_built();
}

CommandResult open_screenshots_folder(CommandContext&) { return not_built(); }

}  // namespace qm::commands
