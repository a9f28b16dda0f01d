#include "api/settings.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"

#include <array>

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
  s.mcDir = text::path_text(default_minecraft_dir());
  return s;
}

namespace {

template <typename T, typename Reader>
json::RecordField field(std::string_view key, T& slot, Reader reader) {
  return json::RecordField{key, {}, [&slot, reader](const json::Json& v) -> std::expected<void, std::string> {
                             auto r = reader(v);
                             if (!r) return std::unexpected(r.error());
                             slot = std::move(*r);
                             return {};
                           }};
}

std::expected<LauncherSettings, std::string> read(const json::Json& value,
                                                  std::span<const std::string> duplicates) {
  LauncherSettings s = default_settings();
  const std::array<json::RecordField, 10> fields{
      field("ramMb", s.ramMb, json::read_u64),
      field("jvmPreset", s.jvmPreset, json::read_string),
      field("customJvmArgs", s.customJvmArgs, json::read_string),
      field("mcDir", s.mcDir, json::read_string),
      field("quickServer", s.quickServer, json::read_string),
      field("savedServers", s.savedServers, json::read_string_list),
      field("closeOnLaunch", s.closeOnLaunch, json::read_bool),
      field("safeMode", s.safeMode, json::read_bool),
      field("offlineNick", s.offlineNick, json::read_string),
      field("customJavaPath", s.customJavaPath, json::read_string),
  };
  if (auto r = json::read_record(value, "LauncherSettings", fields, duplicates); !r) {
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

json::OrderedJson settings_to_json(const LauncherSettings& s) {
  json::OrderedJson o = json::OrderedJson::object();
  o["ramMb"] = s.ramMb;
  o["jvmPreset"] = s.jvmPreset;
  o["customJvmArgs"] = s.customJvmArgs;
  o["mcDir"] = s.mcDir;
  o["quickServer"] = s.quickServer;
  o["savedServers"] = s.savedServers;
  o["closeOnLaunch"] = s.closeOnLaunch;
  o["safeMode"] = s.safeMode;
  o["offlineNick"] = s.offlineNick;
  o["customJavaPath"] = s.customJavaPath;
  return o;
}

std::string settings_pretty(const LauncherSettings& s) { return json::pretty(settings_to_json(s)); }
std::string settings_compact(const LauncherSettings& s) { return json::compact(settings_to_json(s)); }

LauncherSettings load_settings() {
  auto content = files::read_file(settings_file_path());
  if (!content || !text::is_valid_utf8(*content)) return default_settings();
  auto parsed = settings_from_text(*content);
  if (!parsed) return default_settings();
  LauncherSettings s = std::move(*parsed);
  if (text::is_blank(s.offlineNick)) {
    s.offlineNick = kDefaultPlayerName;
    (void)save_settings(s);
  }
  return s;
}

std::expected<void, std::string> save_settings(const LauncherSettings& s) {
  const fs::path path = settings_file_path();
  if (auto r = files::create_dirs(path.parent_path()); !r) return r;
  return files::write_file_atomic(path, settings_pretty(s));
}

}  // namespace qm::api
