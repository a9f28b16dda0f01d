// Bindings of the application, settings and manifest commands.
#include "api/settings.hpp"
#include "api/website.hpp"
#include "lib/commands.hpp"
#include "lib/system_info.hpp"

namespace qm::commands {

CommandResult get_system_info(CommandContext&) { return reply(to_json(qm::get_system_info())); }

CommandResult get_settings(CommandContext&) { return JsonText{api::settings_compact(api::load_settings())}; }

CommandResult set_settings(CommandContext& c) {
  auto s = c.required_settings("settings");
  if (!s) return std::unexpected(s.error());
  return reply_from(api::save_settings(*s));
}

CommandResult fetch_manifest(CommandContext& c) { return reply_from(api::api_manifest(c.endpoints)); }

}  // namespace qm::commands
