// Bindings of the catalogue search and install and the server status ping.
#include "lib/commands.hpp"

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
  if (auto v = c.required_string("address"); !v) return std::unexpected(v.error());
  return not_built();
}

}  // namespace qm::commands
