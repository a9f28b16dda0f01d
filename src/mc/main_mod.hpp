// The main mod in the game folder's `mods` folder: exactly the jar that the website's manifest names,
// verified by its SHA-256, with every other main mod jar removed (after a backup of the mod's
// configuration file).
#pragma once

#include "mc/install_context.hpp"
#include "platform/endpoints.hpp"
#include "platform/json.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::mc {

inline constexpr std::string_view kDefaultModFileName = "quillmarrow-1.1.4+1.21.11.jar";
inline constexpr std::string_view kModHashMismatch = "Ошибка проверки SHA-256 мода после скачивания!";

// What the manifest says about the main mod; a key counts only when it holds a JSON text.
struct MainModSource {
  std::string file_name;        // `modFileName` exactly as given, else kDefaultModFileName
  std::string expected_sha256;  // `modSha256` trimmed and lower-cased; empty: nothing to compare
  std::string url;              // `modUrl`, else Endpoints::default_mod_url
};

MainModSource main_mod_source(const json::Json& manifest, const Endpoints& endpoints);

// A main mod jar name: lower-cased, it starts with "quillmarrow-" and ends with ".jar".
bool is_main_mod_jar_name(std::string_view name);

// game folder / mods
std::filesystem::path mods_dir(const std::filesystem::path& game_dir);

// Keeps the manifest's main mod jar in `mods` and gives its SHA-256 (lower-case hexadecimal).
// Steps: 28 always, 34 before a download. A link at the jar's name that leads to a regular file
// counts as the jar, read through it and never written through. The jar is downloaded when missing,
// when something other than a regular file or such a link stands at its name (a link to nothing or
// to anything but a regular file, a pipe, a socket, a folder: an empty one is removed, one with
// something in it is moved aside under a name of its own), or when an expected digest is given and
// the present jar's differs; with no expected digest a present jar is kept whatever it holds. What
// is replaced is the name itself: a link is replaced by the new file, what it names keeps its
// bytes. A download goes beside the jar's place under a name that no other writer shares, and its
// SHA-256 is checked over the bytes written there before it is moved into place: a failed or
// refused download leaves the jar in place as it was.
// Only once the right jar is in place is every other main mod jar deleted, each after a backup of
// the configuration file (results of both ignored); the configuration is also backed up before a
// download. A file name from the manifest that is not one plain name is refused before anything is
// changed. Runs under the game folder's lock (one install at a time per folder, across launcher
// processes too). Errors: the lock's text, the file system's text, the download's text,
// kModHashMismatch.
std::expected<std::string, std::string> ensure_mod_integrity(const InstallContext& ctx,
                                                             const std::filesystem::path& game_dir,
                                                             const json::Json& manifest);

// The first main mod jar name in the listing of `mods`, whatever its version; none when there is
// none or the folder cannot be listed.
std::optional<std::filesystem::path> find_existing_mod_jar(const std::filesystem::path& game_dir);

}  // namespace qm::mc
