#include "api/auth_storage.hpp"

#include "api/settings.hpp"
#include "platform/files.hpp"
#include "platform/path_lock.hpp"
#include "platform/text.hpp"

#include <array>
#include <vector>

namespace qm::api {

namespace fs = std::filesystem;

namespace {

// Session files hold the token: only the owner may read them.
constexpr mode_t kPrivateMode = 0600;

using A = AuthStorage;

// The session file's keys, in the order they are written and in which the sequence form is read.
constexpr auto kFields = std::to_array<json::Field<A>>({
    json::field<&A::api_base, json::read_string>("apiBase", "apiBaseUrl"),
    json::field<&A::token, json::read_string>("token"),
    json::field<&A::username, json::read_string>("username"),
    json::field<&A::role, json::read_string>("role"),
    json::field<&A::mc_nick, json::read_string>("mcNick"),
});

// The session of one file, or nothing (missing, unreadable, rejected, or a blank token).
std::optional<AuthStorage> read_session_file(const fs::path& path) {
  auto content = files::read_file(path);
  if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
  auto record = auth_from_text(*content);
  if (!record || !has_session(*record)) return std::nullopt;
  return std::move(*record);
}

}  // namespace

bool has_session(const AuthStorage& a) { return !text::is_blank(a.token); }

fs::path launcher_auth_file_path() { return launcher_data_dir() / "auth.json"; }

fs::path auth_file_path(const fs::path& game_dir) { return game_dir / "config" / "quillmarrow-auth.json"; }

std::expected<AuthStorage, std::string> auth_from_text(std::string_view text) {
  auto doc = json::parse_document(text);
  if (!doc) return std::unexpected(doc.error());
  AuthStorage a;
  if (auto r = json::read_record(doc->value, "AuthStorage", a, kFields, doc->top_level_duplicates); !r) {
    return std::unexpected(r.error());
  }
  return a;
}

std::string auth_pretty(const AuthStorage& a) { return json::pretty(json::write_record(a, kFields)); }

std::optional<AuthStorage> load_auth(const std::optional<fs::path>& game_dir) {
  if (auto own = read_session_file(launcher_auth_file_path())) return own;
  if (!game_dir) return std::nullopt;
  auto copy = read_session_file(auth_file_path(*game_dir));
  if (!copy) return std::nullopt;
  (void)save_auth(game_dir, *copy);
  return copy;
}

std::expected<void, std::string> save_auth(const std::optional<fs::path>& game_dir, const AuthStorage& a) {
  const std::string content = auth_pretty(a);
  const fs::path own = launcher_auth_file_path();
  const files::ReplaceOptions how{.mode = kPrivateMode, .sync = true};
  // One lock for the pair: the last save to finish leaves its record in both files.
  const auto lock = locks::acquire(locks::beside_lock(own), {.wait = locks::kShortWait});
  if (!lock) return std::unexpected(lock.error());
  if (auto r = files::create_dirs(own.parent_path()); !r) return r;
  if (auto r = files::replace_file(own, content, how); !r) return r;
  if (!game_dir) return {};
  const fs::path copy = auth_file_path(*game_dir);
  if (files::create_dirs(copy.parent_path())) (void)files::replace_file(copy, content, how);
  return {};
}

std::expected<void, std::string> clear_auth(const std::optional<fs::path>& game_dir) {
  const fs::path own = launcher_auth_file_path();
  const auto lock = locks::acquire(locks::beside_lock(own), {.wait = locks::kShortWait});
  if (!lock) return std::unexpected(lock.error());
  std::vector<fs::path> paths{own};
  if (game_dir) paths.push_back(auth_file_path(*game_dir));
  for (const fs::path& p : paths) {
    if (!files::exists(p)) continue;
    if (auto r = files::remove_file(p); !r) return r;
  }
  return {};
}

}  // namespace qm::api
