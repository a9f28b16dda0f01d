// Bindings of the play, offline play and verify commands.
#include "lib/commands.hpp"
#include "mc/play.hpp"
#include "mc/verify.hpp"

namespace qm::commands {

CommandResult play_minecraft(CommandContext& c) { return reply_from(mc::play_minecraft(c.app, c.endpoints)); }

CommandResult play_minecraft_offline(CommandContext& c) {
  auto nick = c.optional_string("nick");
  if (!nick) return std::unexpected(nick.error());
  return reply_from(mc::play_minecraft_offline(c.app, *nick, c.endpoints));
}

CommandResult verify_game_files(CommandContext& c) { return reply_from(mc::verify_game_files(c.app, c.endpoints)); }

}  // namespace qm::commands
