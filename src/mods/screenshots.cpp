#include "mods/screenshots.hpp"

#include "mods/folder_listing.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace qm::mods {

namespace fs = std::filesystem;

namespace {

fs::path screenshots_dir(const fs::path& game_dir) { return game_dir / "screenshots"; }

// The screenshot's path, after the name test and the regular-file test.
std::expected<fs::path, std::string> existing_screenshot(const std::optional<fs::path>& game_dir,
                                                         std::string_view file_name) {
  if (is_refused_file_name(file_name)) return std::unexpected(std::string("Некорректное имя файла"));
  // A game folder that the settings do not name holds no screenshot.
  if (!game_dir) return std::unexpected(std::string("Файл не найден"));
  fs::path path = screenshots_dir(*game_dir) / *files::path_from_text(file_name);  // a refused name is one with NUL
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(std::string("Файл не найден"));
  return path;
}

}  // namespace

// The keys the page reads, in the order they are written.
constexpr auto kFields = std::to_array<json::Field<ScreenshotEntry>>({
    json::field<&ScreenshotEntry::name>("name"),
    json::field<&ScreenshotEntry::size_bytes>("sizeBytes"),
    json::field<&ScreenshotEntry::modified_ms>("modifiedMs"),
});

json::OrderedJson to_json(const ScreenshotEntry& s) { return json::write_record(s, kFields); }

json::OrderedJson to_json(const std::vector<ScreenshotEntry>& list) { return json::write_records(list, kFields); }

std::expected<void, std::string> open_with_desktop(const std::string& path) { return process::open_with_desktop(path); }

std::vector<ScreenshotEntry> list_screenshots(const std::optional<fs::path>& game_dir) {
  if (!game_dir) return {};
  auto listed = list_regular_files(screenshots_dir(*game_dir));
  if (!listed) return {};
  std::vector<ScreenshotEntry> out;
  for (const auto& f : *listed) {
    const std::string ext = fs::path(f.name).extension().native();
    // The extension without its dot; one that is not valid UTF-8 counts as empty.
    if (ext.empty() || !text::is_valid_utf8(ext) || text::to_lower(std::string_view(ext).substr(1)) != "png") continue;
    if (!text::is_valid_utf8(f.name)) continue;
    out.push_back(ScreenshotEntry{f.name, f.size, unix_millis(f)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ScreenshotEntry& a, const ScreenshotEntry& b) { return a.modified_ms > b.modified_ms; });
  if (out.size() > kScreenshotLimit) out.resize(kScreenshotLimit);
  return out;
}

std::expected<void, std::string> open_screenshot_file(const std::optional<fs::path>& game_dir,
                                                      std::string_view file_name, const Opener& open) {
  auto path = existing_screenshot(game_dir, file_name);
  if (!path) return std::unexpected(path.error());
  return open(path->native());
}

std::expected<void, std::string> delete_screenshot(const std::optional<fs::path>& game_dir, std::string_view file_name) {
  if (is_refused_file_name(file_name)) return std::unexpected(std::string("Некорректное имя файла"));
  if (!game_dir) return std::unexpected(std::string(files::kNoGameDirText));
  auto path = existing_screenshot(game_dir, file_name);
  if (!path) return std::unexpected(path.error());
  return files::remove_file(*path);
}

std::expected<void, std::string> open_screenshots_dir(const std::optional<fs::path>& game_dir, const Opener& open) {
  if (!game_dir) return std::unexpected(std::string(files::kNoGameDirText));
  const fs::path dir = screenshots_dir(*game_dir);
  if (auto r = files::create_dirs(dir); !r) return r;
  return open(dir.native());
}

}  // namespace qm::mods
