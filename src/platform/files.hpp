// File helpers: whole-file reads and writes with the file system's own error texts, presence by
// metadata, and the one place where names from outside are joined to a folder.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qm::files {

// The message of an errno value, as the file system gives it.
std::string errno_text(int err);

// The whole file as bytes.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Present when the file system can give the path's metadata (a failed query counts as absent).
bool exists(const std::filesystem::path& path);

// Creates the folder and its missing ancestors.
std::expected<void, std::string> create_dirs(const std::filesystem::path& dir);

// Replaces the file's whole content in place, creating it with `mode` when missing. An existing
// file is narrowed to `mode` as well when `mode` is private (0600).
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view content,
                                            mode_t mode = 0644);

// Writes a temporary file beside `path` and renames it over `path`, so a reader sees either the
// old or the new content, never a part. The temporary file is removed on failure.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view content,
                                                   mode_t mode = 0644);

// Deletes a file; the error is the file system's text.
std::expected<void, std::string> remove_file(const std::filesystem::path& path);

// Joins one plain file name to `dir`. Refuses an empty name, "." and "..", either separator, NUL,
// a drive letter and an absolute name.
std::expected<std::filesystem::path, std::string> safe_join(const std::filesystem::path& dir,
                                                            std::string_view name);

// Joins a relative path of '/'-separated names to `dir`, every name checked as by safe_join
// (empty names from doubled or trailing slashes are refused too).
std::expected<std::filesystem::path, std::string> safe_join_relative(const std::filesystem::path& dir,
                                                                     std::string_view relative);

// Whether `name` is one plain file name as safe_join accepts it.
bool is_plain_file_name(std::string_view name);

}  // namespace qm::files
