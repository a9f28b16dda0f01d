#include "api/mod_config.hpp"

#include "platform/files.hpp"
#include "platform/text.hpp"

namespace qm::api {

namespace fs = std::filesystem;

namespace {

// The whole file as UTF-8 text, or the read's own error.
std::expected<std::string, std::string> read_text(const fs::path& path) {
  auto content = files::read_file(path);
  if (!content) return std::unexpected(content.error());
  if (!text::is_valid_utf8(*content)) return std::unexpected(std::string(kNotUtf8Text));
  return content;
}

}  // namespace

fs::path mod_config_path(const fs::path& game_dir) { return game_dir / "config" / "quillmarrow.json"; }

fs::path mod_config_backup_path(const fs::path& game_dir) {
  return game_dir / "config" / "quillmarrow.json.launcher-bak";
}

std::expected<json::Json, std::string> read_mod_config_json(const fs::path& game_dir) {
  const fs::path path = mod_config_path(game_dir);
  json::Json state = json::Json::object();
  if (!files::exists(path)) {
    state["config"] = json::Json::object();
    state["exists"] = false;
    return state;
  }
  auto content = read_text(path);
  if (!content) return std::unexpected(content.error());
  auto value = json::parse(*content);
  if (!value) return std::unexpected(text::format("Ошибка чтения config/quillmarrow.json: {}", value.error()));
  state["config"] = std::move(*value);
  state["exists"] = true;
  return state;
}

std::expected<json::Json, std::string> patch_mod_config_json(const fs::path& game_dir, const json::Json& patch) {
  const fs::path path = mod_config_path(game_dir);
  json::Json current = json::Json::object();
  const bool present = files::exists(path);
  if (present) {
    auto content = read_text(path);
    if (!content) return std::unexpected(content.error());
    // Text that is not JSON counts as an empty object; it is kept in the backup below.
    if (auto parsed = json::parse(*content)) current = std::move(*parsed);
  }
  if (current.is_object() && patch.is_object()) {
    for (const auto& [key, value] : patch.items()) current[key] = value;
  }
  if (auto r = files::create_dirs(path.parent_path()); !r) return std::unexpected(r.error());
  // Never overwrite the file without a copy of what it held.
  if (present) {
    if (auto backup = local_backup_mod_config(game_dir); !backup) return std::unexpected(backup.error());
  }
  if (auto r = files::write_file(path, json::pretty(current)); !r) return std::unexpected(r.error());
  return current;
}

std::expected<std::string, std::string> reset_mod_config_file(const fs::path& game_dir) {
  const fs::path path = mod_config_path(game_dir);
  if (!files::exists(path)) return std::string("Файл config/quillmarrow.json ещё не создан");
  // Never delete the file without a copy of what it held.
  if (auto backup = local_backup_mod_config(game_dir); !backup) return std::unexpected(backup.error());
  if (auto r = files::remove_file(path); !r) return std::unexpected(r.error());
  return std::string("Конфиг мода сброшен (создана резервная копия quillmarrow.json.launcher-bak)");
}

std::expected<bool, std::string> local_backup_mod_config(const fs::path& game_dir) {
  const fs::path path = mod_config_path(game_dir);
  if (!files::exists(path)) return false;
  std::error_code ec;
  fs::copy_file(path, mod_config_backup_path(game_dir), fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(ec.message());
  return true;
}

}  // namespace qm::api
