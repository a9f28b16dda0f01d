#include "mods/support_report.hpp"

#include "mods/installed_mods.hpp"
#include "mods/logs.hpp"
#include "platform/folders.hpp"
#include "platform/product.hpp"
#include "platform/text.hpp"

#include <sys/utsname.h>

namespace qm::mods {

namespace {

// Each occurrence of `what`, left to right, not overlapping.
std::string replace_all(std::string_view s, std::string_view what, std::string_view with) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t at; (at = s.find(what, pos)) != std::string_view::npos; pos = at + what.size()) {
    out.append(s.substr(pos, at - pos)).append(with);
  }
  out.append(s.substr(pos));
  return out;
}

bool holds_secret(std::string_view line) {
  for (auto m : kSecretMarkers) {
    if (line.find(m) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string report_os_name() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#else
  return "linux";
#endif
}

std::string report_arch() {
  struct utsname u{};
  if (::uname(&u) != 0) return "unknown";
  return text::lossy_utf8(u.machine);
}

std::string redact_report(std::string_view text, std::string_view user_name) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  for (auto line : split_lines(text)) {
    if (!first) out.push_back('\n');
    first = false;
    if (holds_secret(line)) {
      out.append(kRedactedLine);
    } else if (!user_name.empty()) {
      out.append(replace_all(line, user_name, kUserPlaceholder));
    } else {
      out.append(line);
    }
  }
  return out;
}

std::string build_support_report(const std::optional<std::filesystem::path>& game_dir, std::uint64_t ram_mb,
                                 std::string_view jvm_preset) {
  const std::vector<ModEntry> mods = list_mods(game_dir).value_or(std::vector<ModEntry>{});
  std::optional<CrashReportInfo> crash;
  if (auto c = read_latest_crash(game_dir)) crash = std::move(*c);
  const std::string log = read_latest_log(game_dir).value_or(std::string());

  std::string items;
  for (std::size_t i = 0; i < mods.size(); ++i) {
    if (i != 0) items.append(", ");
    items.append(text::format("{} ({} KB, {})", mods[i].file_name, mods[i].size_kb, mods[i].enabled ? "ON" : "OFF"));
  }

  std::string report;
  report.append(text::format("=== QuillMarrow Diagnostic Report (Launcher v{}) ===\n", kLauncherVersion));
  report.append(text::format("OS: {} {}\n", report_os_name(), report_arch()));
  report.append(text::format("RAM: {} MB | JVM Preset: {}\n", ram_mb, jvm_preset));
  report.append(text::format("Mods ({}): {}\n\n", mods.size(), items));
  if (crash) report.append(text::format("--- Latest Crash ({}) ---\n{}\n\n", crash->file_name, crash->preview));
  report.append("--- Latest Log Tail ---\n");
  report.append(log);

  std::string user = folders::user_name();
  if (!text::is_valid_utf8(user)) user.clear();
  return redact_report(report, user);
}

}  // namespace qm::mods
