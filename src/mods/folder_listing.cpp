#include "mods/folder_listing.hpp"

#include <sys/stat.h>

namespace qm::mods {

namespace fs = std::filesystem;

std::expected<std::vector<ListedFile>, std::string> list_regular_files(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(ec.message());
  std::vector<ListedFile> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    ListedFile f;
    f.name = p.filename().native();
    f.path = p;
    f.size = static_cast<std::uint64_t>(st.st_size);
    f.mtime_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    f.mtime_nsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    out.push_back(std::move(f));
  }
  return out;
}

bool is_refused_file_name(std::string_view name) {
  return name.find("..") != std::string_view::npos ||
         name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
}

std::uint64_t unix_seconds(const ListedFile& f) {
  return f.mtime_sec < 0 ? 0 : static_cast<std::uint64_t>(f.mtime_sec);
}

std::uint64_t unix_millis(const ListedFile& f) {
  if (f.mtime_sec < 0) return 0;
  return static_cast<std::uint64_t>(f.mtime_sec) * 1000 + static_cast<std::uint64_t>(f.mtime_nsec) / 1000000;
}

}  // namespace qm::mods
