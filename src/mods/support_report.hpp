// The plain-text support report the player copies for the maker's support: launcher version,
// system, memory settings, installed mods, the newest crash report and the log tail, with the
// user name blanked and every line that may carry a secret replaced.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::mods {

// A line holding one of these (case-sensitive) is replaced whole.
inline constexpr std::array<std::string_view, 3> kSecretMarkers = {"launchToken", "accessToken", "Bearer "};
inline constexpr std::string_view kRedactedLine = "[REDACTED_SECRET_LINE]";
inline constexpr std::string_view kUserPlaceholder = "<USER>";

// The report's system line values: this build's OS name and the machine's architecture.
std::string report_os_name();
std::string report_arch();

// Every line of `text` that holds a secret marker becomes "[REDACTED_SECRET_LINE]"; in the
// others each occurrence of `user_name` (when not empty) becomes "<USER>". Lines are tested as
// they were before the name is replaced, so a name that is part of a marker cannot hide it.
std::string redact_report(std::string_view text, std::string_view user_name);

// The whole report. Never fails: a missing input is left empty, and so is every input when
// `game_dir` is nothing (the settings name no game folder).
std::string build_support_report(const std::optional<std::filesystem::path>& game_dir, std::uint64_t ram_mb,
                                 std::string_view jvm_preset);

}  // namespace qm::mods
