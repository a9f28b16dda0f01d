// Bindings of the catalogue search and install and the server status ping.
#include "api/settings.hpp"
#include "lib/commands.hpp"
#include "mods/modrinth.hpp"
#include "mods/modrinth_install.hpp"
#include "mods/server_ping.hpp"

namespace qm::commands {

CommandResult search_modrinth_mods(CommandContext& c) {
  auto query = c.required_string("query");
  if (!query) return std::unexpected(query.error());
  auto offset = c.optional_u32("offset");
  if (!offset) return std::unexpected(offset.error());
  return reply_from(mods::modrinth_search(mods::Catalogue{c.endpoints.catalogue_base}, api::current_game_dir(),
                                          *query, offset->value_or(0)));
}

CommandResult install_modrinth_mod(CommandContext& c) {
  auto project_id = c.required_string("projectId");
  if (!project_id) return std::unexpected(project_id.error());
  return reply_from(
      mods::modrinth_install(mods::Catalogue{c.endpoints.catalogue_base}, api::current_game_dir(), *project_id));
}

CommandResult ping_mc_server(CommandContext& c) {
  auto address = c.required_string("address");
  if (!address) return std::unexpected(address.error());
  return reply(mods::to_json(mods::ping_mc_server(*address)));
}

}  // namespace qm::commands
