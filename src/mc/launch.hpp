// The start of the game: Java 21 and the game files made ready, the whole command line built from
// the settings and a few keys of the two descriptions, and the Java process started in the game
// folder without waiting for it.
#pragma once

#include "api/settings.hpp"
#include "mc/game_files.hpp"
#include "mc/install_context.hpp"
#include "platform/json.hpp"
#include "platform/os_profile.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::mc {

inline constexpr std::string_view kDefaultMainClass = "net.fabricmc.loader.impl.launch.knot.KnotClient";
inline constexpr std::uint64_t kMinHeapMb = 1024;
inline constexpr std::uint64_t kMaxHeapMb = 32768;

// The manifest's `mcVersion` / `fabricLoaderVersion` when they are JSON texts (an empty one too),
// else the default game / loader version.
std::string manifest_game_version(const json::Json& manifest);
std::string manifest_loader_version(const json::Json& manifest);

// The JVM flags of a preset, compared exactly: "g1gc" and "pvp" have flags, anything else none.
std::vector<std::string> jvm_preset_flags(std::string_view preset);

// Custom JVM arguments split at every run of Unicode white space; quotes mean nothing.
std::vector<std::string> split_jvm_args(std::string_view text);

// Everything the command line is made of.
struct GameCommandInput {
  api::LauncherSettings settings;  // ram_mb, jvm_preset, custom_jvm_args, safe_mode, quick_server
  VersionFiles files;              // mainClass, assetIndex.id and the two library lists
  std::filesystem::path game_dir;  // absolute (launch_game makes it so): the JVM starts in it
  VersionPaths paths;              // of the game version in game_dir: the natives folder and the client jar
  std::string game_version;
  std::string loader_version;
  std::string player_name;   // trimmed; blank gives kDefaultPlayerName
  std::string launch_token;  // the token property only when not blank; passed exactly as given
  std::string client_uuid;
  const OsProfile* os = nullptr;  // rules and classpath separator; none means this build's system
};

// The game folder as the install's file calls resolve it: unchanged when absolute, else joined to
// the launcher's current folder (an empty path names that folder itself). The error names the
// folder when the current folder cannot be had.
std::expected<std::filesystem::path, std::string> absolute_game_dir(const std::filesystem::path& game_dir);

// The classpath entries: the jars of classpath_jars (game_files.hpp) in their order. Every entry
// below the game folder is written relative to it ("libraries/...", "versions/{mc}/{mc}.jar"): the
// JVM starts there, and so no character of the game folder's own path can cut an entry where the
// JVM splits the list.
std::vector<std::string> game_classpath(const GameCommandInput& in);

// Why the JVM could not use the path lists of the command line: a classpath entry or the natives
// folder (both as written there) that holds the OS's classpath separator. A Russian text naming the
// path and the character; none when every entry is whole.
std::optional<std::string> command_line_path_fault(const GameCommandInput& in);

// The arguments of the Java process (after the program): memory, preset, custom arguments,
// natives folder (relative to the game folder, as the classpath entries), launch token, safe mode,
// "-cp" classpath, main class, then the game arguments ("--gameDir" and "--assetsDir" as whole
// paths).
std::vector<std::string> build_game_command_line(const GameCommandInput& in);

// Makes the game folder absolute (absolute_game_dir), refuses a game version whose paths the JVM
// would cut (command_line_path_fault), makes Java and the game files ready (in the context's mode:
// online or offline play) in that absolute folder, sends 92, creates the natives folder, builds the
// command line (refused as before when a library path of the descriptions would be cut), sends 100
// and starts Java in the game folder with inherited streams and environment; the child is reaped
// when it ends and never waited for. Gives its process id.
// Errors: those of absolute_game_dir and command_line_path_fault, those of ensure_java21 and
// ensure_vanilla_and_fabric unchanged, the file system's text for the natives folder, "Не удалось
// запустить Java: {}". The launch token is never part of an error text.
std::expected<std::uint32_t, std::string> launch_game(const InstallContext& ctx, const api::LauncherSettings& settings,
                                                      std::string_view player_name, std::string_view launch_token,
                                                      const json::Json& manifest);

}  // namespace qm::mc
