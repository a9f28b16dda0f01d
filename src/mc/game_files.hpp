// The files of one game version with one loader version: the version description, the client jar,
// the loader profile, the game's libraries and natives, the loader's libraries and, as the last
// stage, the assets, in one of the three install modes.
#pragma once

#include "mc/install_context.hpp"
#include "platform/json.hpp"
#include "platform/os_profile.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::mc {

// The two descriptions that the command line is built from.
struct VersionFiles {
  json::Json version;         // versions/{mc}/{mc}.json
  json::Json loader_profile;  // versions/{id}/{id}.json
};

// Paths of one game version inside the game folder.
struct VersionPaths {
  std::filesystem::path version_dir;   // versions/{mc}
  std::filesystem::path version_json;  // versions/{mc}/{mc}.json
  std::filesystem::path client_jar;    // versions/{mc}/{mc}.jar
  std::filesystem::path natives_dir;   // versions/{mc}/natives
};

// Fails when the game version cannot be one folder name (empty, ".", "..", a separator, NUL).
std::expected<VersionPaths, std::string> version_paths(const std::filesystem::path& game_dir,
                                                       std::string_view game_version);

// "fabric-loader-{loader}-{game}".
std::string loader_profile_id(std::string_view loader_version, std::string_view game_version);

// Why a JSON value is not the version description of `game_version`: none when it is one, that is
// a JSON object with `id` the text `game_version`, a text `mainClass`, a `libraries` list and a
// `downloads`.`client` object (its `url` and `sha1` are looked at only when the client jar is
// fetched). The text is short Russian (or the JSON reader's own for a value that is not an object).
std::optional<std::string> version_description_fault(const json::Json& value, std::string_view game_version);

// Why a JSON value is not the loader profile `profile_id` (loader_profile_id of the two versions):
// none when it is a JSON object with that text `id`, a text `mainClass` and a `libraries` list.
std::optional<std::string> loader_profile_fault(const json::Json& value, std::string_view profile_id);

// The folder `libraries` of the game folder; every library path is joined to it with
// files::safe_join_relative.
std::filesystem::path libraries_dir(const std::filesystem::path& game_dir);

// Brings the game folder to a startable state for the game and loader versions and returns the two
// descriptions. Steps: 40 at the start, 46 before the client jar is downloaded, 52 before the
// loader profile is downloaded, 58 before the libraries, then the asset stage (64, 68 to 88).
// By the context's mode:
// online:  downloads what is missing or empty;
// offline: downloads nothing; the descriptions and the client jar must be present, missing
//          libraries are passed over, assets are not tested;
// verify:  also re-hashes every file whose description gives a SHA-1 and downloads the bad ones.
// The version description and the loader profile count only when they are what they claim
// (version_description_fault, loader_profile_fault): offline, a present one that is not ends the
// call with an error naming the file. Online and when verifying, a missing one, or a present one
// that is not, is downloaded (the description through the version manifest, with the manifest's
// SHA-1); a downloaded body that is not the description is never saved: it fails its attempt like a
// body with the wrong digest ("Ошибка скачивания {url}: {why}" after the last attempt). Online play
// of an intact install asks nothing of the network; verifying also compares the description with
// the manifest's SHA-1 when the manifest can be fetched. Every download of the call goes through
// the context's client (a new one when it has none).
// The install work of one game folder runs one call at a time, in this launcher and across
// launcher processes (the folder's lock, lock_install_folder, whose wait the progress line shows);
// a wait that runs out or a refused lock file is the error.
// Every path taken from a description is joined safely; one that would leave its folder ends the
// call with an error.
std::expected<VersionFiles, std::string> ensure_vanilla_and_fabric(const InstallContext& ctx,
                                                                   const std::filesystem::path& game_dir,
                                                                   std::string_view game_version,
                                                                   std::string_view loader_version);

// "group:artifact:version[:classifier...]" -> "group/as/folders/artifact/version/artifact-version.jar";
// none with fewer than three parts. The classifier is ignored.
std::optional<std::string> maven_to_path(std::string_view coordinate);

// Whether a library's `rules` let it be used on the system `os`: no rule list means yes, an empty
// one means no; otherwise the last rule without an OS or naming this OS decides (action "allow").
bool rule_allows_os(const json::Json& library, const OsProfile& os);

// Copies the native libraries (names ending in os.native_suffix, outside META-INF) of a natives jar
// flat into `natives_dir`. A file already there is never overwritten; a new one is written under a
// temporary name and renamed. Never fails: every problem skips the entry or the jar.
void extract_natives(const std::filesystem::path& jar, const std::filesystem::path& natives_dir, const OsProfile& os);

}  // namespace qm::mc
