// File helpers: whole-file reads and writes with the file system's own error texts, presence by
// metadata, and the one place where names from outside are joined to a folder.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qm::files {

// The message of an errno value, as the file system gives it.
std::string errno_text(int err);

// Opens a file for reading (links followed) only when it is a regular file: a folder, a pipe, a
// device or a socket there is refused with a text that names it, without waiting for a writer. The
// descriptor is the caller's to close; the error is the file system's text or that refusal.
std::expected<int, std::string> open_regular(const std::filesystem::path& path);

// The whole file as bytes; only a regular file is read (open_regular).
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Present when the file system can give the path's metadata (a failed query counts as absent).
bool exists(const std::filesystem::path& path);

// Creates the folder and its missing ancestors.
std::expected<void, std::string> create_dirs(const std::filesystem::path& dir);

// How replace_file makes the new file.
struct ReplaceOptions {
  // The new file's permission bits, given at its creation.
  mode_t mode = 0644;
  // Take the permission bits of the regular file that is replaced, when there is one.
  bool keep_mode = false;
  // Flush the content to the disk before the rename (for files that hold the user's own data).
  bool sync = false;
  // The temporary file's path. By default a fresh name of fixed length in the target's folder,
  // removed again on failure. Whatever other than a folder stands at a name given here is removed
  // first, and a failure leaves the file there: such a name is shared by every writer of the
  // target, so the caller holds a lock that covers the target (locks::PathLock, which holds across
  // processes) and no other writer is using the name meanwhile.
  std::optional<std::filesystem::path> temporary;
};

// Receives the new content chunk by chunk; each call writes its chunk whole.
using ChunkWriter = std::function<std::expected<void, std::string>(std::string_view chunk)>;

// Makes `path` hold `content` and nothing else. The content goes into a temporary file in the
// same folder, created anew (never opened through a link or over another file) with its final
// mode, and that file is then renamed over `path`: a reader sees the old file or the new one,
// never a part, and a link at `path` is replaced, never written through. On failure `path` is
// untouched and the file system's message is given.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view content,
                                              const ReplaceOptions& options = {});
// The same, with the content written by `fill` through the writer it is given; an error of `fill`
// is given unchanged.
std::expected<void, std::string> replace_file_with(
    const std::filesystem::path& path, const std::function<std::expected<void, std::string>(const ChunkWriter&)>& fill,
    const ReplaceOptions& options = {});

// The path that a text from the settings or the page names. A text holding NUL names no file (the
// system would stop reading it at the NUL and reach another file): nothing.
std::optional<std::filesystem::path> path_from_text(std::string_view text);

// The error of a write or a deletion in the game folder when its setting names no folder: it is
// empty or blank, or holds NUL.
inline constexpr std::string_view kNoGameDirText =
    "Папка игры не указана в настройках (или путь к ней недопустим). Укажите папку игры в настройках";

// Deletes a file; the error is the file system's text.
std::expected<void, std::string> remove_file(const std::filesystem::path& path);

// Makes one new folder (its parent must exist): true when made, false when something of that name is
// already there; otherwise the file system's text.
std::expected<bool, std::string> make_new_dir(const std::filesystem::path& dir, mode_t mode = 0755);

// Renames a file or folder in one step (within one file system); the file system's text on failure.
std::expected<void, std::string> rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// What stands at a name, the name itself looked at (a link is a link).
enum class EntryKind { none, file, folder, link, other };
EntryKind entry_kind(const std::filesystem::path& path);

// Flushes everything written on the file system that holds `dir` to its disk.
std::expected<void, std::string> sync_file_system(const std::filesystem::path& dir);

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
