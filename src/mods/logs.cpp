#include "mods/logs.hpp"

#include "mods/folder_listing.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace qm::mods {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";

// The whole file as UTF-8 text.
std::expected<std::string, std::string> read_text(const fs::path& path) {
  auto bytes = files::read_file(path);
  if (!bytes) return bytes;
  if (!text::is_valid_utf8(*bytes)) return std::unexpected(std::string(kNotUtf8Text));
  return bytes;
}

}  // namespace

// The keys the page reads, in the order they are written.
constexpr auto kFields = std::to_array<json::Field<CrashReportInfo>>({
    json::field<&CrashReportInfo::file_name>("fileName"),
    json::field<&CrashReportInfo::modified_ts>("modifiedTs"),
    json::field<&CrashReportInfo::preview>("preview"),
});

json::OrderedJson to_json(const CrashReportInfo& c) { return json::write_record(c, kFields); }

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string_view>& lines) {
  std::string out;
  std::size_t size = 0;
  for (auto l : lines) size += l.size() + 1;
  out.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

std::expected<std::string, std::string> read_latest_log(const std::optional<fs::path>& game_dir) {
  if (!game_dir) return std::string(kLogMissingText);
  const fs::path path = *game_dir / "logs" / "latest.log";
  if (!files::exists(path)) return std::string(kLogMissingText);
  auto content = read_text(path);
  if (!content) return content;
  auto lines = split_lines(*content);
  if (lines.size() > kLogTailLines) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kLogTailLines));
  return join_lines(lines);
}

std::expected<std::optional<CrashReportInfo>, std::string> read_latest_crash(const std::optional<fs::path>& game_dir) {
  if (!game_dir) return std::nullopt;
  const fs::path dir = *game_dir / "crash-reports";
  if (!files::exists(dir)) return std::nullopt;
  auto listed = list_regular_files(dir);
  if (!listed) return std::unexpected(listed.error());

  const ListedFile* best = nullptr;
  for (const auto& f : *listed) {
    if (best == nullptr || unix_seconds(f) > unix_seconds(*best)) best = &f;
  }
  if (best == nullptr) return std::nullopt;

  CrashReportInfo info{text::lossy_utf8(best->name), unix_seconds(*best), {}};
  if (auto content = read_text(best->path)) {
    auto lines = split_lines(*content);
    if (lines.size() > kCrashPreviewLines) lines.resize(kCrashPreviewLines);
    info.preview = join_lines(lines);
  }
  return info;
}

}  // namespace qm::mods
