// Bindings of the mods folder, log, crash report, support report and screenshot commands.
#include "api/settings.hpp"
#include "lib/commands.hpp"
#include "mods/crash_analysis.hpp"
#include "mods/installed_mods.hpp"
#include "mods/logs.hpp"
#include "mods/screenshots.hpp"
#include "mods/support_report.hpp"

namespace qm::commands {

using api::current_game_dir;

CommandResult get_mods(CommandContext&) { return reply_from(mods::list_mods(current_game_dir())); }

CommandResult set_mod_enabled(CommandContext& c) {
  auto file_name = c.required_string("fileName");
  if (!file_name) return std::unexpected(file_name.error());
  return reply_from(mods::toggle_mod(current_game_dir(), *file_name));
}

CommandResult get_latest_crash(CommandContext&) { return reply_from(mods::read_latest_crash(current_game_dir())); }

CommandResult analyze_crash(CommandContext&) {
  return reply(mods::to_json(mods::analyze_latest_crash(current_game_dir())));
}

CommandResult get_latest_log(CommandContext&) { return reply_from(mods::read_latest_log(current_game_dir())); }

CommandResult get_support_report(CommandContext&) {
  const auto s = api::load_settings();
  return reply_text(mods::build_support_report(api::game_dir_of(s), s.ram_mb, s.jvm_preset));
}

CommandResult get_screenshots(CommandContext&) {
  return reply(mods::to_json(mods::list_screenshots(current_game_dir())));
}

CommandResult open_screenshot(CommandContext& c) {
  auto file_name = c.required_string("fileName");
  if (!file_name) return std::unexpected(file_name.error());
  return reply_from(mods::open_screenshot_file(current_game_dir(), *file_name));
}

CommandResult remove_screenshot(CommandContext& c) {
  auto file_name = c.required_string("fileName");
  if (!file_name) return std::unexpected(file_name.error());
  return reply_from(mods::delete_screenshot(current_game_dir(), *file_name));
}

CommandResult open_screenshots_folder(CommandContext&) {
  return reply_from(mods::open_screenshots_dir(current_game_dir()));
}

}  // namespace qm::commands
