// The stored website session: the AuthStorage record, its two files (auth.json in the launcher
// data folder, quillmarrow-auth.json in the game folder's config folder) and the operations on
// them. Both files hold the token, so both are created private (0600).
#pragma once

#include "platform/json.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::api {

struct AuthStorage {
  std::string api_base;  // the website address in use at login; never used to build a request
  std::string token;     // sent as the bearer credential exactly as stored (never trimmed)
  std::string username;
  std::string role;
  std::string mc_nick;

  bool operator==(const AuthStorage&) const = default;
};

// A session exists when the token is not blank (Unicode white space only counts as blank).
bool has_session(const AuthStorage& a);

// auth.json in the launcher data folder.
std::filesystem::path launcher_auth_file_path();
// config/quillmarrow-auth.json in the game folder.
std::filesystem::path auth_file_path(const std::filesystem::path& game_dir);

// Reads a record from the text of a session file: one JSON object (keys apiBase or apiBaseUrl,
// token, username, role, mcNick; others skipped) or an array of at most five texts in field
// order. A byte-order mark, a key given twice, a non-text value or text after the value reject it.
std::expected<AuthStorage, std::string> auth_from_text(std::string_view text);
// The written form: the five keys in field order, pretty-printed, no final line feed.
std::string auth_pretty(const AuthStorage& a);

// In the three operations below `game_dir` is nothing when the settings name no game folder: the
// copy then counts as absent and is neither written nor deleted.

// The session of auth.json; else the one of the game folder's copy, which is then written to
// both files (the outcome of that save is ignored). Nothing when neither holds a session; an
// unreadable file is never reported or changed.
std::optional<AuthStorage> load_auth(const std::optional<std::filesystem::path>& game_dir);

// Writes auth.json (a failure is returned and the copy is not written), then the copy (a failure
// there is ignored). Folders are created as needed. Each file is replaced whole, private from its
// creation, and saves that overlap follow one another (auth.json's lock, held across launcher
// processes too; a lock that cannot be taken is the error), so both files hold the same record.
std::expected<void, std::string> save_auth(const std::optional<std::filesystem::path>& game_dir,
                                           const AuthStorage& a);

// Deletes auth.json, then the copy, each when present; the first failed deletion is returned.
std::expected<void, std::string> clear_auth(const std::optional<std::filesystem::path>& game_dir);

}  // namespace qm::api
