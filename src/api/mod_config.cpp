#include "api/mod_config.hpp"

#include "platform/files.hpp"
#include "platform/path_lock.hpp"
#include "platform/text.hpp"

#include <sys/stat.h>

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

// The file and its backup are the player's own data: flushed to the disk before they replace the
// old ones.
const files::ReplaceOptions kWrite{.sync = true};

// The backup, made while the caller holds the file's lock.
std::expected<bool, std::string> backup_locked(const fs::path& game_dir) {
  const fs::path path = mod_config_path(game_dir);
  struct stat source{};
  if (::stat(path.c_str(), &source) != 0) return false;
  auto content = files::read_file(path);
  if (!content) return std::unexpected(content.error());
  const fs::path backup = mod_config_backup_path(game_dir);
  const auto blocked = [&] {
    return text::format("Не удалось сделать резервную копию конфига: на месте файла {} находится папка или другой "
                        "объект. Уберите его и повторите",
                        text::path_text(backup));
  };
  // A file or a link at the backup's name is replaced; anything else is somebody's and stays.
  struct stat st{};
  if (::lstat(backup.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return std::unexpected(blocked());
  }
  files::ReplaceOptions how = kWrite;
  how.mode = source.st_mode & 0777;
  if (auto r = files::replace_file(backup, *content, how); !r) {
    if (::lstat(backup.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::unexpected(blocked());
    return std::unexpected(r.error());
  }
  return true;
}

// The configuration's lock: a hidden lock file at the top of the game folder, none in `config`, which
// the game reads. Taken by the commands of the window's thread too, so its wait is short.
std::expected<locks::PathLock, std::string> lock_config(const fs::path& game_dir) {
  return locks::acquire(locks::file_in_folder_lock(mod_config_path(game_dir), game_dir), {.wait = locks::kShortWait});
}

}  // namespace

fs::path mod_config_path(const fs::path& game_dir) { return game_dir / "config" / "quillmarrow.json"; }

fs::path mod_config_backup_path(const fs::path& game_dir) {
  return game_dir / "config" / "quillmarrow.json.launcher-bak";
}

std::expected<json::Json, std::string> read_mod_config_json(const std::optional<fs::path>& game_dir) {
  json::Json state = json::Json::object();
  if (!game_dir || !files::exists(mod_config_path(*game_dir))) {
    state["config"] = json::Json::object();
    state["exists"] = false;
    return state;
  }
  auto content = read_text(mod_config_path(*game_dir));
  if (!content) return std::unexpected(content.error());
  auto value = json::parse(*content);
  if (!value) return std::unexpected(text::format("Ошибка чтения config/quillmarrow.json: {}", value.error()));
  state["config"] = std::move(*value);
  state["exists"] = true;
  return state;
}

std::expected<json::Json, std::string> patch_mod_config_json(const std::optional<fs::path>& game_dir,
                                                             const json::Json& patch) {
  if (!game_dir) return std::unexpected(std::string(files::kNoGameDirText));
  const fs::path path = mod_config_path(*game_dir);
  const auto lock = lock_config(*game_dir);
  if (!lock) return std::unexpected(lock.error());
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
    if (auto backup = backup_locked(*game_dir); !backup) return std::unexpected(backup.error());
  }
  if (auto r = files::replace_file(path, json::pretty(current), kWrite); !r) return std::unexpected(r.error());
  return current;
}

std::expected<std::string, std::string> reset_mod_config_file(const std::optional<fs::path>& game_dir) {
  constexpr std::string_view kNotCreated = "Файл config/quillmarrow.json ещё не создан";
  if (!game_dir) return std::string(kNotCreated);
  const fs::path path = mod_config_path(*game_dir);
  // Looked at before the lock too, whose file would make the game folder.
  if (!files::exists(path)) return std::string(kNotCreated);
  const auto lock = lock_config(*game_dir);
  if (!lock) return std::unexpected(lock.error());
  if (!files::exists(path)) return std::string(kNotCreated);
  // Never delete the file without a copy of what it held.
  if (auto backup = backup_locked(*game_dir); !backup) return std::unexpected(backup.error());
  if (auto r = files::remove_file(path); !r) return std::unexpected(r.error());
  return std::string("Конфиг мода сброшен (создана резервная копия quillmarrow.json.launcher-bak)");
}

std::expected<void, std::string> replace_mod_config_text(const std::optional<fs::path>& game_dir,
                                                         std::string_view text) {
  if (!game_dir) return std::unexpected(std::string(files::kNoGameDirText));
  const fs::path path = mod_config_path(*game_dir);
  const auto lock = lock_config(*game_dir);
  if (!lock) return std::unexpected(lock.error());
  if (auto r = files::create_dirs(path.parent_path()); !r) return r;
  // Never overwrite the file without a copy of what it held.
  if (auto backup = backup_locked(*game_dir); !backup) return std::unexpected(backup.error());
  return files::replace_file(path, text, kWrite);
}

std::expected<bool, std::string> local_backup_mod_config(const std::optional<fs::path>& game_dir) {
  if (!game_dir) return false;
  // Without a configuration there is nothing to copy, and no lock file is made for it.
  if (!files::exists(mod_config_path(*game_dir))) return false;
  const auto lock = lock_config(*game_dir);
  if (!lock) return std::unexpected(lock.error());
  return backup_locked(*game_dir);
}

}  // namespace qm::api
