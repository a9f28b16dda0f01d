// Bindings of the play, offline play and verify commands.
#include "lib/commands.hpp"
#include "mc/play.hpp"
#include "mc/verify.hpp"

namespace qm::commands {

CommandResult play_minecraft(CommandContext& c) {
  auto result = mc::play_minecraft(c.app, c.endpoints);
  if (!result) return std::unexpected(std::move(result.error()));
  return reply(*result);
}

CommandResult play_minecraft_offline(CommandContext& c) {
  auto nick = c.optional_string("nick");
  if (!nick) return std::unexpected(nick.error());
  auto result = mc::play_minecraft_offline(c.app, *nick, c.endpoints);
  if (!result) return std::unexpected(std::move(result.error()));
  return reply(*result);
}

CommandResult verify_game_files(CommandContext& c) {
  auto summary = mc::verify_game_files(c.app, c.endpoints);
  if (!summary) return std::unexpected(std::move(summary.error()));
  return reply_text(*summary);
}

}  // namespace qm::commands
