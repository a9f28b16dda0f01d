// Bindings of the mods folder, log, crash report, support report and screenshot commands.
#include "lib/commands.hpp"

namespace qm::commands {

CommandResult get_mods(CommandContext&) { return not_built(); }

CommandResult set_mod_enabled(CommandContext& c) {
  if (auto v = c.required_string("fileName"); !v) return std::unexpected(v.error());
  return not_built();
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
