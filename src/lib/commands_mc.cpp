// Bindings of the play, offline play and verify commands.
#include "lib/commands.hpp"

namespace qm::commands {

CommandResult play_minecraft(CommandContext&) { return not_built(); }

CommandResult play_minecraft_offline(CommandContext& c) {
  if (auto nick = c.optional_string("nick"); !nick) return std::unexpected(nick.error());
  return not_built();
}

CommandResult verify_game_files(CommandContext&) { return not_built(); }

}  // namespace qm::commands
