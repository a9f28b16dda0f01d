// The game's latest log and its newest crash report, as the logs page shows them: the last 100
// lines of logs/latest.log and the first 50 lines of the newest file in crash-reports.
#pragma once

#include "platform/json.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::mods {

inline constexpr std::size_t kLogTailLines = 100;
inline constexpr std::size_t kCrashPreviewLines = 50;
inline constexpr std::string_view kLogMissingText = "Файл logs/latest.log пока отсутствует.";

// The newest crash report. Written to the page as {"fileName","modifiedTs","preview"}.
struct CrashReportInfo {
  std::string file_name;          // invalid UTF-8 replaced by U+FFFD
  std::uint64_t modified_ts = 0;  // last-write time, whole seconds since 1970 (0 before 1970)
  std::string preview;            // the first 50 lines; empty when the file is not readable UTF-8 text

  bool operator==(const CrashReportInfo&) const = default;
};

json::OrderedJson to_json(const CrashReportInfo& c);

// Lines of a text: split at "\n", a "\r" just before it dropped, no empty last line after a final
// line break, no lines at all in an empty text.
std::vector<std::string_view> split_lines(std::string_view text);
// Lines joined with single "\n", none after the last.
std::string join_lines(const std::vector<std::string_view>& lines);

// `game_dir` below is nothing when the settings name no game folder: such a folder holds nothing.

// The last 100 lines of logs/latest.log, or the fixed missing-file text when it is absent.
// Fails when the file cannot be read or is not valid UTF-8.
std::expected<std::string, std::string> read_latest_log(const std::optional<std::filesystem::path>& game_dir);

// The newest regular file in crash-reports (the first listed wins a tie), or none when the folder
// is missing or holds no file. Fails only when the folder cannot be listed.
std::expected<std::optional<CrashReportInfo>, std::string> read_latest_crash(
    const std::optional<std::filesystem::path>& game_dir);

}  // namespace qm::mods
