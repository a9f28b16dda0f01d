#include "mc/launch.hpp"

#include "mc/java.hpp"
#include "mc/status.hpp"
#include "platform/json.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/product.hpp"
#include "platform/text.hpp"
#include "platform/uuid.hpp"

#include <algorithm>
#include <system_error>

namespace qm::mc {

using json::text_at;

namespace fs = std::filesystem;
using json::Json;

namespace {

// The program to start: a path with a folder part is made absolute first, because the child
// changes into the game folder before the program is looked up; a bare name is found through PATH.
std::string program_text(const fs::path& java) {
  if (!java.has_parent_path() || java.is_absolute()) return java.string();
  std::error_code ec;
  fs::path absolute = fs::absolute(java, ec);
  return ec ? java.string() : absolute.string();
}

// The text of a path on the command line: relative to the game folder when it lies below it (the
// JVM starts there), the whole path otherwise. So no character of the game folder's own path (a
// ':' in "Minecraft: Java Edition") reaches the lists that the JVM splits at the separator.
std::string text_from_game_dir(const fs::path& path, const fs::path& game_dir) {
  auto part = path.begin();
  for (const fs::path& dir_part : game_dir) {
    if (dir_part.empty()) continue;  // the empty last element of a folder written with a final '/'
    if (part == path.end() || *part != dir_part) return text::path_text(path);
    ++part;
  }
  fs::path rest;
  for (; part != path.end(); ++part) rest /= *part;
  return rest.empty() ? std::string(".") : text::path_text(rest);
}

// The natives folder as "-Djava.library.path" names it.
std::string natives_text(const GameCommandInput& in) { return text_from_game_dir(in.paths.natives_dir, in.game_dir); }

// Whether a path list entry of the command line holds the list separator (the JVM would cut it).
std::optional<std::string> separator_fault(std::string_view entry, const OsProfile& os) {
  if (entry.find(os.classpath_separator) == std::string_view::npos) return std::nullopt;
  return text::format(
      "Путь «{}» содержит символ «{}», которым Java разделяет список путей: с ним игра не найдёт свои файлы. "
      "Уберите «{}» из имени папки или файла",
      entry, os.classpath_separator, os.classpath_separator);
}

}  // namespace

std::expected<fs::path, std::string> absolute_game_dir(const fs::path& game_dir) {
  if (game_dir.is_absolute()) return game_dir;
  std::error_code ec;
  const fs::path current = fs::current_path(ec);
  if (ec) {
    return std::unexpected(text::format("Не удалось найти папку игры «{}»: текущая папка лаунчера недоступна ({})",
                                        text::path_text(game_dir), ec.message()));
  }
  return game_dir.empty() ? current : current / game_dir;
}

std::optional<std::string> command_line_path_fault(const GameCommandInput& in) {
  const OsProfile& os = in.os != nullptr ? *in.os : host_os_profile();
  if (auto fault = separator_fault(natives_text(in), os)) return fault;
  for (const std::string& entry : game_classpath(in)) {
    if (auto fault = separator_fault(entry, os)) return fault;
  }
  return std::nullopt;
}

std::string manifest_game_version(const Json& manifest) {
  return text_at(manifest, {"mcVersion"}).value_or(std::string(kGameVersion));
}

std::string manifest_loader_version(const Json& manifest) {
  return text_at(manifest, {"fabricLoaderVersion"}).value_or(std::string(kLoaderVersion));
}

std::vector<std::string> jvm_preset_flags(std::string_view preset) {
  if (preset == "g1gc") {
    return {"-XX:+UseG1GC",        "-XX:+ParallelRefProcEnabled", "-XX:MaxGCPauseMillis=50",
            "-XX:+UnlockExperimentalVMOptions", "-XX:G1NewSizePercent=20", "-XX:G1ReservePercent=20"};
  }
  if (preset == "pvp") return {"-XX:+UseG1GC", "-XX:+AlwaysPreTouch", "-XX:MaxGCPauseMillis=25", "-XX:+DisableExplicitGC"};
  return {};
}

std::vector<std::string> split_jvm_args(std::string_view s) {
  std::vector<std::string> out;
  std::string piece;
  std::size_t i = 0;
  while (i < s.size()) {
    const text::Utf8Char c = text::utf8_char_at(s, i);
    if (c.code_point && text::is_white_space(*c.code_point)) {
      if (!piece.empty()) out.push_back(std::move(piece));
      piece.clear();
    } else {
      piece.append(s.substr(i, c.length));
    }
    i += c.length;
  }
  if (!piece.empty()) out.push_back(std::move(piece));
  return out;
}

std::vector<std::string> game_classpath(const GameCommandInput& in) {
  const OsProfile& os = in.os != nullptr ? *in.os : host_os_profile();
  std::vector<std::string> entries;
  for (const fs::path& jar : classpath_jars(in.files.version, in.files.loader_profile, in.game_dir, in.paths, os)) {
    entries.push_back(text_from_game_dir(jar, in.game_dir));
  }
  return entries;
}

std::vector<std::string> build_game_command_line(const GameCommandInput& in) {
  const OsProfile& os = in.os != nullptr ? *in.os : host_os_profile();
  const api::LauncherSettings& s = in.settings;
  const std::uint64_t heap = std::clamp(s.ram_mb, kMinHeapMb, kMaxHeapMb);

  std::vector<std::string> args;
  args.push_back(text::format("-Xmx{}M", heap));
  args.push_back(text::format("-Xms{}M", heap / 2));
  for (auto& flag : jvm_preset_flags(s.jvm_preset)) args.push_back(std::move(flag));
  if (!text::is_blank(s.custom_jvm_args)) {
    for (auto& piece : split_jvm_args(s.custom_jvm_args)) args.push_back(std::move(piece));
  }
  args.push_back("-Djava.library.path=" + natives_text(in));
  if (!text::is_blank(in.launch_token)) args.push_back("-Dquillmarrow.launchToken=" + in.launch_token);
  if (s.safe_mode) args.push_back("-Dquillmarrow.safeMode=true");

  std::string classpath;
  for (const std::string& entry : game_classpath(in)) {
    if (!classpath.empty()) classpath.push_back(os.classpath_separator);
    classpath += entry;
  }
  args.push_back("-cp");
  args.push_back(std::move(classpath));
  args.push_back(text_at(in.files.loader_profile, {"mainClass"}).value_or(std::string(kDefaultMainClass)));

  const std::string_view name = text::trim(in.player_name);
  args.insert(args.end(), {"--username", std::string(name.empty() ? kDefaultPlayerName : name)});
  args.insert(args.end(), {"--version", loader_profile_id(in.loader_version, in.game_version)});
  args.insert(args.end(), {"--gameDir", text::path_text(in.game_dir)});
  args.insert(args.end(), {"--assetsDir", text::path_text(in.game_dir / "assets")});
  args.insert(args.end(), {"--assetIndex", text_at(in.files.version, {"assetIndex", "id"}).value_or(in.game_version)});
  args.insert(args.end(), {"--uuid", in.client_uuid});
  args.insert(args.end(), {"--accessToken", "0"});
  args.insert(args.end(), {"--userType", "legacy"});
  if (!text::is_blank(s.quick_server)) {
    args.insert(args.end(), {"--quickPlayMultiplayer", std::string(text::trim(s.quick_server))});
  }
  return args;
}

std::expected<std::uint32_t, std::string> launch_game(const InstallContext& ctx, const api::LauncherSettings& settings,
                                                      std::string_view player_name, std::string_view launch_token,
                                                      const Json& manifest) {
  const auto named_dir = api::game_dir_of(settings);
  if (!named_dir) return std::unexpected(std::string(files::kNoGameDirText));
  // The game folder as every file call of the install resolves it: a relative one against the
  // launcher's current folder. The install and the command line use this one absolute path, since
  // the JVM starts inside the game folder, where a relative text would name another place.
  const auto absolute_dir = absolute_game_dir(*named_dir);
  if (!absolute_dir) return std::unexpected(absolute_dir.error());
  const fs::path& game_dir = *absolute_dir;
  const std::string game_version = manifest_game_version(manifest);
  const std::string loader_version = manifest_loader_version(manifest);
  const OsProfile& os = ctx.options.os_profile();

  auto paths = version_paths(game_dir, game_version);
  if (!paths) return std::unexpected(paths.error());
  // What the command line will hold of the game version is known now: a game that could not find
  // its files is refused before anything is installed.
  {
    const GameCommandInput early{.game_dir = game_dir, .paths = *paths, .game_version = game_version, .os = &os};
    if (auto fault = command_line_path_fault(early)) return std::unexpected(*fault);
  }

  auto java = ensure_java21(ctx, settings.custom_java_path);
  if (!java) return std::unexpected(java.error());
  auto files = ensure_vanilla_and_fabric(ctx, game_dir, game_version, loader_version);
  if (!files) return std::unexpected(files.error());

  emit_status(ctx.app, kStepPrepareLaunch, 92);
  if (auto made = files::create_dirs(paths->natives_dir); !made) return std::unexpected(made.error());

  const GameCommandInput input{
      .settings = settings,
      .files = std::move(*files),
      .game_dir = game_dir,
      .paths = *paths,
      .game_version = game_version,
      .loader_version = loader_version,
      .player_name = std::string(player_name),
      .launch_token = std::string(launch_token),
      .client_uuid = uuid_v4_simple(),
      .os = &os,
  };
  // A library path of the descriptions that the JVM would cut: no start.
  if (auto fault = command_line_path_fault(input)) return std::unexpected(*fault);
  std::vector<std::string> args = build_game_command_line(input);

  emit_status(ctx.app, kStepLaunching, 100);
  // The error of a failed start is the system's own text; the arguments (and so the token) are
  // never part of it.
  auto pid = process::spawn_detached(
      process::SpawnSpec{.program = program_text(*java), .args = std::move(args), .cwd = game_dir});
  if (!pid) return std::unexpected(text::format("Не удалось запустить Java: {}", pid.error()));
  return static_cast<std::uint32_t>(*pid);
}

}  // namespace qm::mc
