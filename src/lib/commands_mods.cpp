// Bindings of the mods folder, log, crash report, support report and screenshot commands.
#include "api/settings.hpp"
#include "lib/commands.hpp"
#include "mods/crash_analysis.hpp"
#include "mods/installed_mods.hpp"
#include "mods/logs.hpp"
#include "mods/screenshots.hpp"
#include "mods/support_report.hpp"

#include <filesystem>
#include <optional>

namespace qm::commands {

namespace {

// The game folder of the settings read now; nothing when mcDir names no folder.
std::optional<std::filesystem::path> game_dir() { return api::game_dir_of(api::load_settings()); }

CommandResult null_or_error(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return reply_null();
}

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

CommandResult get_latest_crash(CommandContext&) {
  auto crash = mods::read_latest_crash(game_dir());
  if (!crash) return std::unexpected(crash.error());
  if (!*crash) return reply_null();
  return reply(mods::to_json(**crash));
}

CommandResult analyze_crash(CommandContext&) { return reply(mods::to_json(mods::analyze_latest_crash(game_dir()))); }

CommandResult get_latest_log(CommandContext&) {
  auto log = mods::read_latest_log(game_dir());
  if (!log) return std::unexpected(log.error());
  return reply_text(*log);
}

CommandResult get_support_report(CommandContext&) {
  const auto s = api::load_settings();
  return reply_text(mods::build_support_report(api::game_dir_of(s), s.ram_mb, s.jvm_preset));
}

CommandResult get_screenshots(CommandContext&) { return reply(mods::to_json(mods::list_screenshots(game_dir()))); }

CommandResult open_screenshot(CommandContext& c) {
  auto file_name = c.required_string("fileName");
  if (!file_name) return std::unexpected(file_name.error());
  return null_or_error(mods::open_screenshot_file(game_dir(), *file_name));
}

CommandResult remove_screenshot(CommandContext& c) {
  auto file_name = c.required_string("fileName");
  if (!file_name) return std::unexpected(file_name.error());
  return null_or_error(mods::delete_screenshot(game_dir(), *file_name));
}

CommandResult open_screenshots_folder(CommandContext&) {
  return null_or_error(mods::open_screenshots_dir(game_dir()));
}

}  // namespace qm::commands
