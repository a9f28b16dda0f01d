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
#include <vector>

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
// none when it is a JSON object with that text `id`, a text `mainClass` that is not blank and a
// `libraries` list that is not empty (a profile without them starts no game).
std::optional<std::string> loader_profile_fault(const json::Json& value, std::string_view profile_id);

// The folder `libraries` of the game folder; every library path is joined to it with
// files::safe_join_relative.
std::filesystem::path libraries_dir(const std::filesystem::path& game_dir);

// The Maven identity of a coordinate "group:artifact:version[:classifier]": "group:artifact", or
// "group:artifact:classifier" when it names a classifier (an "@extension" suffix is no part of it).
// None when the text is not such a coordinate.
std::optional<std::string> maven_identity(std::string_view coordinate);

// The jars of the game's classpath in order: the loader profile's libraries, then the libraries of
// the version description that the rules of `os` allow and that carry an artifact path, then the client jar
// (paths.client_jar). One jar per library: a jar is left out when its Maven identity (from the
// element's `name`) or its path was already taken, so the loader's version of a library shared
// with the game stands at the loader's place and the game's other version is left out; an element
// whose identity cannot be read is compared by path only. Library paths that would leave the
// libraries folder are left out.
std::vector<std::filesystem::path> classpath_jars(const json::Json& version, const json::Json& loader_profile,
                                                  const std::filesystem::path& game_dir, const VersionPaths& paths,
                                                  const OsProfile& os);

// The entry that holds a main class in a jar: "a.b.C" -> "a/b/C.class".
std::string class_entry_name(std::string_view main_class);

// Whether the loader profile's `mainClass` is an entry of one of the classpath jars (classpath_jars),
// as the JVM looks for it; jars that are missing or not whole are passed over.
bool main_class_on_classpath(const json::Json& version, const json::Json& loader_profile,
                             const std::filesystem::path& game_dir, const VersionPaths& paths, const OsProfile& os);

// Brings the game folder to a startable state for the game and loader versions and returns the two
// descriptions. Steps: 40 at the start, 46 before the client jar is downloaded, 52 before the
// loader profile is downloaded, 58 before the libraries, then the asset stage (64, 68 to 88).
// By the context's mode:
// online:  downloads what is missing or empty;
// offline: downloads nothing; the descriptions and the client jar must be present, missing
//          libraries are passed over, assets are not tested;
// verify:  also re-hashes every file whose description gives a SHA-1 and downloads the bad ones.
// A jar (the client jar, a library, a natives jar, a loader library) counts as present only when it
// is a whole ZIP archive (archive::zip_end_fault, which reads only its end), in every mode, and,
// when verifying, also matches the digest its description gives: online and when verifying, one
// that is not is fetched again like a missing one; offline, a present one that is not ends the
// call with an error naming it (missing libraries are passed over as before). A downloaded jar
// body that is not a whole ZIP archive is never saved: it fails its attempt like a body with the
// wrong digest. A loader library whose profile element gives a `sha1` is fetched and verified
// against it, as a game library is.
// The loader profile's main class must be an entry of a classpath jar (main_class_on_classpath):
// online and when verifying, a present profile whose main class is in none counts as bad and is
// fetched again (its libraries with it), and when the class is still in none the call ends with an
// error naming it; offline, that error ends the call at once.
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
