#include "api/account.hpp"

#include "api/website.hpp"
#include "platform/text.hpp"

#include <optional>

namespace qm::api {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> text_member(const json::Json& object, std::string_view key) {
  return json::text_at(object, {key});
}

const json::Json& user_of(const json::Json& reply) {
  static const json::Json kNone;
  const json::Json* user = json::member(reply, "user");
  return user != nullptr ? *user : kNone;
}

}  // namespace

AuthStorage session_from_reply(const Endpoints& endpoints, const json::Json& reply, std::string token,
                               std::string_view fallback_username, std::string_view fallback_mc_nick) {
  const json::Json& user = user_of(reply);
  AuthStorage a;
  a.api_base = endpoints.site_base;
  a.token = std::move(token);
  a.username = text_member(user, "username").value_or(std::string(fallback_username));
  a.role = text_member(user, "role").value_or("USER");
  a.mc_nick = text_member(user, "mcNick").value_or(std::string(fallback_mc_nick));
  return a;
}

std::expected<json::Json, std::string> auth_submit(const Endpoints& endpoints, const std::optional<fs::path>& game_dir,
                                                   std::string_view mode, std::string_view username,
                                                   std::string_view password, std::string_view mc_nick) {
  auto reply = api_login(endpoints, mode, username, password, mc_nick);
  if (!reply) return std::unexpected(reply.error());
  // A reply without a token must not replace a working session with an empty one.
  auto token = text_member(*reply, "token");
  if (!token || text::is_blank(*token)) return std::unexpected(std::string(kNoTokenText));
  AuthStorage a = session_from_reply(endpoints, *reply, std::move(*token), username, mc_nick);
  if (auto saved = save_auth(game_dir, a); !saved) return std::unexpected(saved.error());
  return std::move(*reply);
}

json::Json cached_profile(const AuthStorage& a) {
  json::Json user = json::Json::object();
  user["mcNick"] = a.mc_nick;
  user["role"] = a.role.empty() ? std::string("USER") : a.role;
  user["username"] = a.username.empty() ? std::string("Игрок") : a.username;
  json::Json out = json::Json::object();
  out["cached"] = true;
  out["ownedCosmetics"] = json::Json::array();
  out["user"] = std::move(user);
  return out;
}

json::Json restore_session(const Endpoints& endpoints, const std::optional<fs::path>& game_dir) {
  auto stored = load_auth(game_dir);
  if (!stored) return nullptr;
  auto reply = api_me(endpoints, stored->token);
  if (!reply) return cached_profile(*stored);
  if (reply->is_object() && reply->contains("user")) {
    const json::Json& user = user_of(*reply);
    AuthStorage refreshed = *stored;
    if (auto name = text_member(user, "username"); name && !name->empty()) refreshed.username = std::move(*name);
    if (auto role = text_member(user, "role")) refreshed.role = std::move(*role);
    if (auto nick = text_member(user, "mcNick")) refreshed.mc_nick = std::move(*nick);
    (void)save_auth(game_dir, refreshed);
  }
  return std::move(*reply);
}

std::expected<void, std::string> auth_logout(const std::optional<fs::path>& game_dir) { return clear_auth(game_dir); }

}  // namespace qm::api
