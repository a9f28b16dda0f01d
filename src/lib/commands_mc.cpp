// Bindings of the play, offline play and verify commands.
#include "lib/commands.hpp"
#include "mc/play.hpp"
#include "mc/verify.hpp"

namespace qm::commands {

namespace {

// The install steps report to the calling page and talk to the dispatcher's services, with its
// install options.
mc::InstallContext install_context(const CommandContext& c) {
  return {.app = c.app, .endpoints = c.endpoints, .options = c.install_options};
}

}  // namespace

CommandResult play_minecraft(CommandContext& c) { return reply_from(mc::play_minecraft(install_context(c))); }

CommandResult play_minecraft_offline(CommandContext& c) {
  auto nick = c.optional_string("nick");
  if (!nick) return std::unexpected(nick.error());
  return reply_from(mc::play_minecraft_offline(install_context(c), *nick));
}

CommandResult verify_game_files(CommandContext& c) { return reply_from(mc::verify_game_files(install_context(c))); }

}  // namespace qm::commands
