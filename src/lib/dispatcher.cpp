#include "lib/dispatcher.hpp"

#include "lib/commands.hpp"
#include "platform/tasks.hpp"
#include "platform/text.hpp"

#include <array>
#include <exception>

namespace qm {

CommandResult reply(const json::Json& value) { return JsonText{json::compact(value)}; }
CommandResult reply(const json::OrderedJson& value) { return JsonText{json::compact(value)}; }
CommandResult reply_null() { return JsonText{"null"}; }
CommandResult reply_text(std::string_view text) { return JsonText{json::compact(json::Json(text))}; }

namespace {

std::string rejection(std::string_view key, std::string_view name, std::string_view inner) {
  return text::format("invalid args `{}` for command `{}`: {}", key, name, inner);
}

// The argument's value, nothing when the key is missing, or the rejection for a bytes payload.
std::expected<const json::Json*, std::string> lookup(const CommandContext& c, std::string_view key) {
  if (c.bytes_payload) {
    return std::unexpected(rejection(
        key, c.name,
        text::format("command {} expected a value for key {} but the IPC call used a bytes payload", c.name, key)));
  }
  if (!c.args.is_object()) return nullptr;
  auto it = c.args.find(std::string(key));
  return it == c.args.end() ? nullptr : &*it;
}

template <typename Reader>
auto required(const CommandContext& c, std::string_view key, Reader reader)
    -> std::expected<typename decltype(reader(std::declval<const json::Json&>()))::value_type, std::string> {
  auto v = lookup(c, key);
  if (!v) return std::unexpected(v.error());
  if (*v == nullptr) {
    return std::unexpected(rejection(key, c.name, text::format("command {} missing required key {}", c.name, key)));
  }
  auto r = reader(**v);
  if (!r) return std::unexpected(rejection(key, c.name, r.error()));
  return std::move(*r);
}

template <typename Reader>
auto optional(const CommandContext& c, std::string_view key, Reader reader)
    -> std::expected<std::optional<typename decltype(reader(std::declval<const json::Json&>()))::value_type>,
                     std::string> {
  auto v = lookup(c, key);
  if (!v) return std::unexpected(v.error());
  if (*v == nullptr || (*v)->is_null()) return std::nullopt;
  auto r = reader(**v);
  if (!r) return std::unexpected(rejection(key, c.name, r.error()));
  return std::move(*r);
}

std::expected<json::Json, std::string> any_value(const json::Json& v) { return v; }

}  // namespace

std::expected<std::string, std::string> CommandContext::required_string(std::string_view key) const {
  return required(*this, key, json::read_string);
}
std::expected<json::Json, std::string> CommandContext::required_value(std::string_view key) const {
  return required(*this, key, any_value);
}
std::expected<api::LauncherSettings, std::string> CommandContext::required_settings(std::string_view key) const {
  return required(*this, key, api::settings_from_json);
}
std::expected<std::optional<std::string>, std::string> CommandContext::optional_string(std::string_view key) const {
  return optional(*this, key, json::read_string);
}
std::expected<std::optional<std::uint32_t>, std::string> CommandContext::optional_u32(std::string_view key) const {
  return optional(*this, key, json::read_u32);
}

namespace {

using enum CommandKind;
constexpr auto kCommandTable = std::to_array<Command>({
    {"get_system_info", sync, commands::get_system_info},
    {"get_settings", sync, commands::get_settings},
    {"set_settings", sync, commands::set_settings},
    {"restore_session", async, commands::restore_session},
    {"auth_submit", async, commands::auth_submit},
    {"auth_browser_login", async, commands::auth_browser_login},
    {"auth_logout", sync, commands::auth_logout},
    {"fetch_manifest", async, commands::fetch_manifest},
    {"play_minecraft", async, commands::play_minecraft},
    {"play_minecraft_offline", async, commands::play_minecraft_offline},
    {"verify_game_files", async, commands::verify_game_files},
    {"get_mods", sync, commands::get_mods},
    {"set_mod_enabled", sync, commands::set_mod_enabled},
    {"search_modrinth_mods", async, commands::search_modrinth_mods},
    {"install_modrinth_mod", async, commands::install_modrinth_mod},
    {"ping_mc_server", async, commands::ping_mc_server},
    {"get_latest_crash", sync, commands::get_latest_crash},
    {"analyze_crash", sync, commands::analyze_crash},
    {"get_latest_log", sync, commands::get_latest_log},
    {"get_support_report", sync, commands::get_support_report},
    {"read_mod_config", sync, commands::read_mod_config},
    {"write_mod_config_patch", sync, commands::write_mod_config_patch},
    {"reset_mod_config", sync, commands::reset_mod_config},
    {"backup_config", async, commands::backup_config},
    {"restore_config", async, commands::restore_config},
    {"get_screenshots", sync, commands::get_screenshots},
    {"open_screenshot", sync, commands::open_screenshot},
    {"remove_screenshot", sync, commands::remove_screenshot},
    {"open_screenshots_folder", sync, commands::open_screenshots_folder},
});

}  // namespace

const std::span<const Command> kCommands{kCommandTable};

const Command* find_command(std::span<const Command> table, std::string_view name) {
  for (const auto& c : table) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

const Command* find_command(std::string_view name) { return find_command(kCommands, name); }

namespace {

void answer(Responder& reply, CommandResult result) {
  if (result) {
    reply.resolve(std::move(result->text));
  } else {
    reply.reject(std::move(result.error()));
  }
}

void execute(const Command& cmd, PageCall& call, const Endpoints& endpoints, const mc::InstallOptions& install_options) {
  CommandResult result;
  try {
    CommandContext ctx{cmd.name, call.args, call.bytes_payload, endpoints, call.app, install_options};
    result = cmd.run(ctx);
  } catch (const std::exception& e) {
    result = std::unexpected(std::string(e.what()));
  } catch (...) {
    result = std::unexpected(std::string("unknown failure"));
  }
  answer(*call.reply, std::move(result));
}

}  // namespace

CommandDispatcher::CommandDispatcher(Endpoints endpoints, mc::InstallOptions install_options)
    : endpoints_(std::make_shared<const Endpoints>(std::move(endpoints))),
      install_options_(std::make_shared<const mc::InstallOptions>(std::move(install_options))) {}

bool CommandDispatcher::operator()(PageCall& call) const {
  const Command* cmd = find_command(call.name);
  if (cmd == nullptr) return false;
  if (cmd->kind == CommandKind::sync) {
    execute(*cmd, call, *endpoints_, *install_options_);
    return true;
  }
  auto owned = std::make_shared<PageCall>(std::move(call));
  tasks::spawn([cmd, owned, endpoints = endpoints_, install_options = install_options_] {
    execute(*cmd, *owned, *endpoints, *install_options);
  });
  return true;
}

}  // namespace qm
