// One copy of the main mod's configuration file on the maker's website: upload its raw text
// (POST /api/v1/config/backup) and fetch it back over the file (GET, after a local backup).
#pragma once

#include "platform/endpoints.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::api {

// The command bodies: the stored session is required ("Требуется авторизация" without one, and
// nothing is read, written or sent). `game_dir` is nothing when the settings name no game folder:
// the file then counts as absent, and a restore fails with files::kNoGameDirText.
std::expected<std::string, std::string> backup_config(const Endpoints& endpoints,
                                                      const std::optional<std::filesystem::path>& game_dir);
std::expected<std::string, std::string> restore_config(const Endpoints& endpoints,
                                                       const std::optional<std::filesystem::path>& game_dir);

// Uploads the file's text as it is, as {"configJson": text}. "Конфиг мода сохранён в облако" on a
// 2xx status; otherwise the reply's text `error`, else "Ошибка сохранения". A file that is absent
// or not UTF-8 text gives "Файл конфига config/quillmarrow.json ещё не создан" and nothing is sent.
std::expected<std::string, std::string> api_backup_config(const Endpoints& endpoints,
                                                          const std::optional<std::filesystem::path>& game_dir,
                                                          std::string_view token);

// Fetches the stored copy (whatever the status) and writes its `configJson` text over the file
// exactly as received, after a local backup: "Конфиг восстановлен из облака". Errors: "В облаке нет
// сохранённого конфига" unless `exists` is true, "Пустой конфиг" unless `configJson` is a text. When
// the local backup cannot be made the file is left as it is and the backup's error is given.
std::expected<std::string, std::string> api_restore_config(const Endpoints& endpoints,
                                                           const std::optional<std::filesystem::path>& game_dir,
                                                           std::string_view token);

}  // namespace qm::api
