// The main mod's configuration file config/quillmarrow.json in the game folder: read, shallow
// patch, reset, and the one-deep local backup quillmarrow.json.launcher-bak beside it. The file's
// content belongs to the mod; no key is interpreted here.
#pragma once

#include "platform/json.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::api {

// game folder / config / quillmarrow.json
std::filesystem::path mod_config_path(const std::filesystem::path& game_dir);
// game folder / config / quillmarrow.json.launcher-bak
std::filesystem::path mod_config_backup_path(const std::filesystem::path& game_dir);

// In the operations below `game_dir` is nothing when the settings name no game folder: the file
// then counts as absent, and a write fails with files::kNoGameDirText. Every change of the file
// (patch, reset, cloud restore) and every backup runs under the file's lock (which holds across
// launcher processes too; a lock that cannot be taken is the error), so changes that overlap
// follow one another: the last one to finish wins and none works on a half-written file.

// ModConfigState: {"config": the file's JSON value (an empty object when absent), "exists": flag}.
// Errors: the read's own message (also for text that is not UTF-8), or
// "Ошибка чтения config/quillmarrow.json: {}" with the JSON reader's message.
std::expected<json::Json, std::string> read_mod_config_json(const std::optional<std::filesystem::path>& game_dir);

// Sets each key of `patch` in the file's object (shallow: a nested value replaces the old one
// whole; null is stored as null), after a backup, and rewrites the file in the pretty form with
// sorted keys. When the file or `patch` is not an object nothing is merged but the file is still
// rewritten. A file that is not JSON counts as an empty object (its text goes to the backup). Gives
// the whole new value. When the backup cannot be made the file is left as it is and the backup's
// error is given.
std::expected<json::Json, std::string> patch_mod_config_json(const std::optional<std::filesystem::path>& game_dir,
                                                             const json::Json& patch);

// Deletes the file after a backup; a message text. Without a file: "Файл config/quillmarrow.json
// ещё не создан" (a success). When the backup cannot be made the file stays and the error is given.
std::expected<std::string, std::string> reset_mod_config_file(const std::optional<std::filesystem::path>& game_dir);

// Writes `text` over the file exactly as given, after a backup (the cloud restore); creates the
// folder when missing. When the backup cannot be made the file is left as it is and the backup's
// error is given.
std::expected<void, std::string> replace_mod_config_text(const std::optional<std::filesystem::path>& game_dir,
                                                         std::string_view text);

// Copies the file over the backup. True when copied, false when there is no file (an earlier
// backup then stays). Something other than a file at the backup's name is left alone and named in
// the error.
std::expected<bool, std::string> local_backup_mod_config(const std::optional<std::filesystem::path>& game_dir);

// The message when the file's content is not UTF-8 text.
inline constexpr const char* kNotUtf8Text = "the file does not hold valid UTF-8 text";

}  // namespace qm::api
