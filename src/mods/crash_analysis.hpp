// A one-line finding about the last game run: the newest crash report's first lines and the log
// tail are searched for fixed markers, and the first matching rule names the cause, an advice and
// the fix the page can offer.
#pragma once

#include "platform/json.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::mods {

// Written to the page as {"hasCrash","fileName","summary","hint","actionId","actionLabel"}.
struct CrashAnalysis {
  bool has_crash = false;
  std::string file_name;     // the newest crash report's name, or empty
  std::string summary;
  std::string hint;
  std::string action_id;     // "increase_ram", "reset_java", "repair_game" or empty
  std::string action_label;  // empty when action_id is empty

  bool operator==(const CrashAnalysis&) const = default;
};

json::OrderedJson to_json(const CrashAnalysis& a);

struct CrashRule {
  std::array<std::string_view, 3> markers;  // any of them, case-sensitive; unused slots empty
  std::string_view summary;
  std::string_view hint;
  std::string_view action_id;
  std::string_view action_label;
};

// The rules in the order they are tried.
extern const std::array<CrashRule, 6> kCrashRules;

// The analysis of a text: the first rule with a marker in it, else the row for a found crash
// report (when `crash_file` is given) or for nothing found.
CrashAnalysis analyze_text(std::string_view examined, const std::string* crash_file);

// Reads the newest crash report and the latest log and analyses them. Never fails: an unreadable
// crash folder counts as no report, an unreadable log as an empty one; a `game_dir` of nothing
// (the settings name no game folder) holds neither.
CrashAnalysis analyze_latest_crash(const std::optional<std::filesystem::path>& game_dir);

}  // namespace qm::mods
