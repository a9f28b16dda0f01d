#include "api/settings.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/path_lock.hpp"
#include "platform/text.hpp"

#include <array>
#include <optional>

namespace qm::api {

namespace fs = std::filesystem;

fs::path launcher_data_dir() {
  auto root = folders::local_data_root();
  return root ? folders::join_component(*root, "QuillMarrowLauncher") : fs::path("QuillMarrowLauncher");
}

fs::path default_minecraft_dir() {
  auto root = folders::roaming_data_root();
  return root ? folders::join_component(*root, ".minecraft") : fs::path(".minecraft");
}

fs::path settings_file_path() { return launcher_data_dir() / "settings.json"; }

LauncherSettings default_settings() {
  LauncherSettings s;
  s.mc_dir = text::path_text(default_minecraft_dir());
  return s;
}

std::optional<fs::path> game_dir_of(const LauncherSettings& s) {
  if (text::is_blank(s.mc_dir)) return std::nullopt;
  return files::path_from_text(s.mc_dir);
}

std::optional<fs::path> current_game_dir() { return game_dir_of(load_settings()); }

namespace {

using S = LauncherSettings;

// The file's keys, in the order they are written and in which the sequence form is read.
constexpr auto kFields = std::to_array<json::Field<S>>({
    json::field<&S::ram_mb, json::read_u64>("ramMb"),
    json::field<&S::jvm_preset, json::read_string>("jvmPreset"),
    json::field<&S::custom_jvm_args, json::read_string>("customJvmArgs"),
    json::field<&S::mc_dir, json::read_string>("mcDir"),
    json::field<&S::quick_server, json::read_string>("quickServer"),
    json::field<&S::saved_servers, json::read_string_list>("savedServers"),
    json::field<&S::close_on_launch, json::read_bool>("closeOnLaunch"),
    json::field<&S::safe_mode, json::read_bool>("safeMode"),
    json::field<&S::offline_nick, json::read_string>("offlineNick"),
    json::field<&S::custom_java_path, json::read_string>("customJavaPath"),
});

std::expected<LauncherSettings, std::string> read(const json::Json& value,
                                                  std::span<const std::string> duplicates) {
  LauncherSettings s = default_settings();
  if (auto r = json::read_record(value, "LauncherSettings", s, kFields, duplicates); !r) {
    return std::unexpected(r.error());
  }
  return s;
}

}  // namespace

std::expected<LauncherSettings, std::string> settings_from_json(const json::Json& value) {
  return read(value, {});
}

std::expected<LauncherSettings, std::string> settings_from_text(std::string_view text) {
  auto doc = json::parse_document(text);
  if (!doc) return std::unexpected(doc.error());
  return read(doc->value, doc->top_level_duplicates);
}

json::OrderedJson settings_to_json(const LauncherSettings& s) { return json::write_record(s, kFields); }

std::string settings_pretty(const LauncherSettings& s) { return json::pretty(settings_to_json(s)); }
std::string settings_compact(const LauncherSettings& s) { return json::compact(settings_to_json(s)); }

namespace {

// The record that settings.json holds; nothing when it is missing, unreadable or rejected.
std::optional<LauncherSettings> read_settings_file(const fs::path& path) {
  auto content = files::read_file(path);
  if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
  auto parsed = settings_from_text(*content);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Written while the caller holds the file's lock.
std::expected<void, std::string> write_settings_file(const fs::path& path, const LauncherSettings& s) {
  if (auto r = files::create_dirs(path.parent_path()); !r) return r;
  // The file keeps the permissions its owner gave it.
  return files::replace_file(path, settings_pretty(s), {.keep_mode = true, .sync = true});
}

}  // namespace

LauncherSettings load_settings() {
  const fs::path path = settings_file_path();
  auto s = read_settings_file(path);
  if (!s) return default_settings();
  if (!text::is_blank(s->offline_nick)) return std::move(*s);
  // The repair is saved under the file's lock over what the file holds by then, so that a save
  // made in the meantime is never overwritten with the older values read above.
  const auto lock = locks::acquire(locks::beside_lock(path), {.wait = locks::kShortWait});
  if (!lock) {
    // Another launcher is busy with the file: the repair is made in memory now and saved next time.
    s->offline_nick = kDefaultPlayerName;
    return std::move(*s);
  }
  s = read_settings_file(path);
  if (!s) return default_settings();
  if (text::is_blank(s->offline_nick)) {
    s->offline_nick = kDefaultPlayerName;
    (void)write_settings_file(path, *s);
  }
  return std::move(*s);
}

std::expected<void, std::string> save_settings(const LauncherSettings& s) {
  const fs::path path = settings_file_path();
  // Saved from the window's thread: a busy other launcher gives an error soon, never a frozen window.
  const auto lock = locks::acquire(locks::beside_lock(path), {.wait = locks::kShortWait});
  if (!lock) return std::unexpected(lock.error());
  return write_settings_file(path, s);
}

}  // namespace qm::api
