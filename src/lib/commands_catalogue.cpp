// Bindings of the catalogue search and install and the server status ping.
#include "api/settings.hpp"
#include "lib/commands.hpp"
#include "mods/modrinth.hpp"
#include "mods/modrinth_install.hpp"
#include "mods/server_ping.hpp"

#include <filesystem>
#include <optional>

namespace qm::commands {

namespace {

// The game folder of the settings read now; nothing when mcDir names no folder.
std::optional<std::filesystem::path> game_dir() { return api::game_dir_of(api::load_settings()); }

}  // namespace

CommandResult search_modrinth_mods(CommandContext& c) {
  auto query = c.required_string("query");
  if (!query) return std::unexpected(query.error());
  auto offset = c.optional_u32("offset");
  if (!offset) return std::unexpected(offset.error());
  auto hits = mods::modrinth_search(mods::Catalogue{c.endpoints.catalogue_base}, game_dir(), *query,
                                    offset->value_or(0));
  if (!hits) return std::unexpected(hits.error());
  return reply(mods::to_json(*hits));
}

CommandResult install_modrinth_mod(CommandContext& c) {
  auto project_id = c.required_string("projectId");
  if (!project_id) return std::unexpected(project_id.error());
  auto written = mods::modrinth_install(mods::Catalogue{c.endpoints.catalogue_base}, game_dir(), *project_id);
  if (!written) return std::unexpected(written.error());
  return reply(json::Json(*written));
}

CommandResult ping_mc_server(CommandContext& c) {
  auto address = c.required_string("address");
  if (!address) return std::unexpected(address.error());
  return reply(mods::to_json(mods::ping_mc_server(*address)));
}

}  // namespace qm::commands
