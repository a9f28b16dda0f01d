#include "mc/main_mod.hpp"

#include "api/mod_config.hpp"
#include "mc/download.hpp"
#include "mc/install_lock.hpp"
#include "mc/status.hpp"
#include "platform/json.hpp"
#include "platform/files.hpp"
#include "platform/product.hpp"
#include "platform/text.hpp"
#include "platform/uuid.hpp"

#include <unistd.h>

#include <optional>
#include <system_error>
#include <vector>

namespace qm::mc {

using json::text_at;

namespace fs = std::filesystem;

namespace {

struct ListedEntry {
  std::string name;  // the file name as text (invalid sequences replaced)
  fs::path path;
};

// The entries of a folder in listing order; empty when it cannot be opened. An entry that cannot be
// read ends the listing there.
std::vector<ListedEntry> list_folder(const fs::path& dir) {
  std::vector<ListedEntry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back({text::lossy_utf8(it->path().filename().native()), it->path()});
  }
  return out;
}

// Whether the link at `link` leads to a regular file that can be opened for reading (a pipe there is
// not waited on).
bool leads_to_regular_file(const fs::path& link) {
  auto opened = files::open_regular(link);
  if (!opened) return false;
  ::close(*opened);
  return true;
}

// Downloads the jar beside its place, under a name of this call alone, checks the SHA-256 of the
// bytes written there against `expected` (when given) and only then moves it over `target`, which
// is untouched until then. Gives the jar's digest. Nothing of a failed attempt is left.
std::expected<std::string, std::string> download_beside(const MainModSource& source, const fs::path& target,
                                                        const InstallOptions& options) {
  const fs::path staged = target.parent_path() / (".qm-mod-" + uuid_v4_simple().substr(0, 16) + ".download");
  struct Leftovers {
    fs::path staged;
    bool placed = false;
    ~Leftovers() {
      if (placed) return;
      (void)files::remove_file(staged);
      (void)files::remove_file(part_path(staged));
    }
  } leftovers{staged};
  if (auto r = download_to_file(source.url, staged, options); !r) return std::unexpected(r.error());
  auto digest = sha256_file(staged);
  if (!digest) return std::unexpected(digest.error());
  if (!source.expected_sha256.empty() && *digest != source.expected_sha256) {
    return std::unexpected(std::string(kModHashMismatch));
  }
  if (auto cleared = clear_folder_at(target); !cleared) {
    return std::unexpected(text::format("Не удалось записать файл {}: {}", text::path_text(target), cleared.error()));
  }
  // A link, a pipe or a socket at the name is replaced itself, never followed.
  if (auto moved = files::rename_path(staged, target); !moved) {
    return std::unexpected(text::format("Не удалось записать файл {}: {}", text::path_text(target), moved.error()));
  }
  leftovers.placed = true;
  return digest;
}

}  // namespace

MainModSource main_mod_source(const json::Json& manifest, const Endpoints& endpoints) {
  MainModSource s;
  s.file_name = text_at(manifest, {"modFileName"}).value_or(std::string(kDefaultModFileName));
  if (auto sha = text_at(manifest, {"modSha256"})) s.expected_sha256 = text::to_lower(text::trim(*sha));
  s.url = text_at(manifest, {"modUrl"}).value_or(endpoints.default_mod_url);
  return s;
}

bool is_main_mod_jar_name(std::string_view name) {
  const std::string lower = text::to_lower(name);
  return lower.starts_with(kMainModPrefix) && lower.ends_with(".jar");
}

fs::path mods_dir(const fs::path& game_dir) { return game_dir / "mods"; }

std::expected<std::string, std::string> ensure_mod_integrity(const InstallContext& ctx, const fs::path& game_dir,
                                                             const json::Json& manifest) {
  emit_status(ctx.app, kStepCheckMod, 28);
  // The game folder's install work runs one command at a time.
  const auto game_lock = lock_install_folder(ctx, locks::folder_lock(game_dir), 28);
  if (!game_lock) return std::unexpected(game_lock.error());
  const MainModSource source = main_mod_source(manifest, ctx.endpoints);
  const fs::path mods = mods_dir(game_dir);
  // The name comes from the network: it must stay inside `mods`.
  auto target = files::safe_join(mods, source.file_name);
  if (!target) {
    return std::unexpected(text::format("Недопустимое имя файла мода в манифесте: «{}»", source.file_name));
  }
  if (auto made = files::create_dirs(mods); !made) return std::unexpected(made.error());

  // A regular file at the name, or a link that leads to one (a player's one copy linked into several
  // game folders), is the jar: it is hashed, read through the link. Anything else there (a pipe, a
  // socket, a folder, a link to nothing or to anything but a regular file) is a wrong file and is
  // replaced; so is a link to wrong bytes, the link itself, never what it names.
  const files::EntryKind kind = files::entry_kind(*target);
  bool download = kind != files::EntryKind::file && !(kind == files::EntryKind::link && leads_to_regular_file(*target));
  std::optional<std::string> digest;  // of the jar in place, once known
  if (!download && !source.expected_sha256.empty()) {
    auto hashed = sha256_file(*target);
    if (!hashed) return std::unexpected(hashed.error());
    download = *hashed != source.expected_sha256;
    // A jar that matched stays as it was hashed: its digest is the one to return.
    if (!download) digest = std::move(*hashed);
  }
  if (download) {
    (void)api::local_backup_mod_config(game_dir);
    emit_status(ctx.app, kStepDownloadMod, 34);
    // The jar in place stays until the new one is whole and verified.
    auto placed = download_beside(source, *target, ctx.options);
    if (!placed) return std::unexpected(placed.error());
    digest = std::move(*placed);
  } else if (!digest) {
    auto hashed = sha256_file(*target);
    if (!hashed) return std::unexpected(hashed.error());
    digest = std::move(*hashed);
  }

  // Only with the right jar in place do the other main mod jars go, each after a backup of the
  // configuration.
  for (const ListedEntry& e : list_folder(mods)) {
    if (!is_main_mod_jar_name(e.name) || e.name == source.file_name) continue;
    (void)api::local_backup_mod_config(game_dir);
    (void)files::remove_file(e.path);
  }
  return *digest;
}

std::optional<fs::path> find_existing_mod_jar(const fs::path& game_dir) {
  for (const ListedEntry& e : list_folder(mods_dir(game_dir))) {
    if (is_main_mod_jar_name(e.name)) return e.path;
  }
  return std::nullopt;
}

}  // namespace qm::mc
