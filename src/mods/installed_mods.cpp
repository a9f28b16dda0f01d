#include "mods/installed_mods.hpp"

#include "mods/folder_listing.hpp"
#include "platform/files.hpp"
#include "platform/product.hpp"
#include "platform/text.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace qm::mods {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEnabledSuffix = ".jar";
constexpr std::string_view kDisabledSuffix = ".jar.disabled";

bool is_main_mod_name(std::string_view name) { return text::to_lower(name).starts_with(kMainModPrefix); }

// Renames without ever replacing a file of the new name.
std::expected<void, std::string> rename_no_replace(const fs::path& from, const fs::path& to,
                                                   std::string_view new_name) {
  auto exists_text = [&] { return text::format("Нельзя переименовать: файл {} уже существует", new_name); };
  struct stat st{};
  if (::lstat(to.c_str(), &st) == 0) return std::unexpected(exists_text());
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno == EEXIST) return std::unexpected(exists_text());
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(files::errno_text(errno));
  // The file system cannot refuse a replacement itself: the test above is the guard.
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(files::errno_text(errno));
  return {};
}

}  // namespace

// The keys the page reads, in the order they are written.
constexpr auto kFields = std::to_array<json::Field<ModEntry>>({
    json::field<&ModEntry::file_name>("fileName"),
    json::field<&ModEntry::enabled>("enabled"),
    json::field<&ModEntry::size_kb>("sizeKb"),
    json::field<&ModEntry::is_protected>("protected"),
});

json::OrderedJson to_json(const ModEntry& m) { return json::write_record(m, kFields); }

json::OrderedJson to_json(const std::vector<ModEntry>& list) { return json::write_records(list, kFields); }

std::expected<std::vector<ModEntry>, std::string> list_mods(const std::optional<fs::path>& game_dir) {
  if (!game_dir) return std::vector<ModEntry>{};
  const fs::path dir = *game_dir / "mods";
  if (!files::exists(dir)) return std::vector<ModEntry>{};
  auto listed = list_regular_files(dir);
  if (!listed) return std::unexpected(listed.error());

  struct Keyed {
    std::string key;
    ModEntry entry;
  };
  std::vector<Keyed> found;
  for (const auto& f : *listed) {
    std::string name = text::lossy_utf8(f.name);
    bool enabled;
    if (name.ends_with(kEnabledSuffix)) {
      enabled = true;
    } else if (name.ends_with(kDisabledSuffix)) {
      enabled = false;
    } else {
      continue;
    }
    std::string key = text::to_lower(name);
    const bool is_protected = key.starts_with(kMainModPrefix);
    found.push_back({std::move(key), ModEntry{std::move(name), enabled, f.size >> 10, is_protected}});
  }
  // std::string compares as unsigned bytes, a prefix first.
  std::stable_sort(found.begin(), found.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });

  std::vector<ModEntry> out;
  out.reserve(found.size());
  for (auto& k : found) out.push_back(std::move(k.entry));
  return out;
}

std::expected<bool, std::string> toggle_mod(const std::optional<fs::path>& game_dir, std::string_view file_name) {
  if (is_main_mod_name(file_name)) return std::unexpected(std::string("Нельзя отключить основной мод QuillMarrow"));
  if (is_refused_file_name(file_name)) return std::unexpected(std::string("Некорректное имя файла"));
  if (!game_dir) return std::unexpected(std::string(files::kNoGameDirText));
  const fs::path dir = *game_dir / "mods";
  const fs::path path = dir / *files::path_from_text(file_name);  // a refused name is one with NUL
  if (!files::exists(path)) return std::unexpected(std::string("Файл мода не найден"));

  std::string new_name;
  bool now_enabled;
  if (file_name.ends_with(kDisabledSuffix)) {
    new_name = file_name.substr(0, file_name.size() - (kDisabledSuffix.size() - kEnabledSuffix.size()));
    now_enabled = true;
  } else if (file_name.ends_with(kEnabledSuffix)) {
    new_name = std::string(file_name) + ".disabled";
    now_enabled = false;
  } else {
    return std::unexpected(std::string("Неизвестный формат файла"));
  }
  if (auto r = rename_no_replace(path, dir / fs::path(new_name), text::lossy_utf8(new_name)); !r) {
    return std::unexpected(r.error());
  }
  return now_enabled;
}

}  // namespace qm::mods
