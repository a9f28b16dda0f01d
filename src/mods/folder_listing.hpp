// One pass over a folder that gives, for every regular file in it (links followed), its raw name
// and the size and last-write time the file system reports. Shared by the mods list, the crash
// report search and the screenshot list.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qm::mods {

struct ListedFile {
  std::string name;        // the file name's raw bytes, as found in the folder
  std::filesystem::path path;
  std::uint64_t size = 0;  // bytes
  std::int64_t mtime_sec = 0;  // last-write time since 1970-01-01 00:00 UTC (negative before)
  std::int64_t mtime_nsec = 0; // 0 to 999,999,999
};

// The regular files of `dir` in listing order. Entries whose metadata cannot be read, folders and
// other kinds are left out. Fails with the system's text when the listing cannot be opened.
std::expected<std::vector<ListedFile>, std::string> list_regular_files(const std::filesystem::path& dir);

// A file name from the page that could reach outside its folder or name another file: it holds
// "..", a forward slash, a backslash or NUL. An empty name is not refused here.
bool is_refused_file_name(std::string_view name);

// Whole seconds since 1970, rounded down; 0 for a time before 1970.
std::uint64_t unix_seconds(const ListedFile& f);
// Whole milliseconds since 1970, rounded down; 0 for a time before 1970.
std::uint64_t unix_millis(const ListedFile& f);

}  // namespace qm::mods
