// The account commands' work: password login and registration, the check of the stored session at
// start-up (with the cached profile when the check fails) and logout. Each takes the game folder,
// where the second session file lives.
#pragma once

#include "api/auth_storage.hpp"
#include "platform/endpoints.hpp"
#include "platform/json.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::api {

// The error when a login or registration reply carries no usable token: nothing is stored.
inline constexpr std::string_view kNoTokenText = "Сайт не выдал токен сессии. Попробуйте войти ещё раз";

// `game_dir` below is nothing when the settings name no game folder; the session's copy there then
// counts as absent (see load_auth).

// Logs in (or registers when `mode` is exactly "register"), stores the session in both files and
// gives the website's reply unchanged. A reply without a non-blank text `token` stores nothing and
// gives kNoTokenText.
std::expected<json::Json, std::string> auth_submit(const Endpoints& endpoints,
                                                   const std::optional<std::filesystem::path>& game_dir,
                                                   std::string_view mode, std::string_view username,
                                                   std::string_view password, std::string_view mc_nick);

// Null without a stored session (no request). Otherwise the session check's reply, after
// refreshing the stored account fields from its `user` member; on any failure of the check the
// cached profile of the stored record. Never fails.
json::Json restore_session(const Endpoints& endpoints, const std::optional<std::filesystem::path>& game_dir);

// The profile shown when the website cannot confirm the session:
// {"cached":true,"ownedCosmetics":[],"user":{"mcNick":..,"role":..,"username":..}}, with "USER"
// for an empty role and "Игрок" for an empty user name.
json::Json cached_profile(const AuthStorage& a);

// Deletes both session files; the website is not told.
std::expected<void, std::string> auth_logout(const std::optional<std::filesystem::path>& game_dir);

// The record stored after a login: SiteBase, the token, and the account fields of `reply.user`
// when they are texts, else the fallbacks given.
AuthStorage session_from_reply(const Endpoints& endpoints, const json::Json& reply, std::string token,
                               std::string_view fallback_username, std::string_view fallback_mc_nick);

}  // namespace qm::api
