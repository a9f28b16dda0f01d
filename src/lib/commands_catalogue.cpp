// Bindings of the catalogue search and install and the server status ping.
#include "lib/commands.hpp"
#include "mods/server_ping.hpp"

namespace qm::commands {

CommandResult search_modrinth_mods(CommandContext& c) {
  if (auto v = c.required_string("query"); !v) return std::unexpected(v.error());
  if (auto v = c.optional_u32("offset"); !v) return std::unexpected(v.error());
  return not_built();
}

CommandResult install_modrinth_mod(CommandContext& c) {
  if (auto v = c.required_string("projectId"); !v) return std::unexpected(v.error());
  return not_built();
}

CommandResult ping_mc_server(CommandContext& c) {
  auto address = c.required_string("address");
  if (!address) return std::unexpected(address.error());
  return reply(mods::to_json(mods::ping_mc_server(*address)));
}

}  // namespace qm::commands
