// Reading ZIP (jar) and tar archives through libarchive, decode only: the caller decides where
// each entry goes and writes it itself. Entry names are offered in a safe relative form; nothing
// here creates a file from an entry's own name, and links are never created.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qm::archive {

enum class EntryKind { file, folder, symlink, other };

struct Entry {
  std::string name;                      // the name as stored (bytes)
  std::optional<std::string> safe_name;  // safe_entry_name(name)
  EntryKind kind = EntryKind::other;
  std::uint32_t mode = 0;  // permission bits as stored (0 when the archive keeps none)
  std::int64_t size = 0;
};

// The stored name as a safe relative path: backslashes count as separators, the parts are joined
// with '/', empty and "." parts are dropped. None when the name holds NUL, begins with a separator
// or a drive letter, has a ".." part or a part with a drive letter, or has no part at all.
std::optional<std::string> safe_entry_name(std::string_view stored);

// Whether the stored name ends with a forward slash or a backslash (a folder entry of a ZIP).
bool names_folder(std::string_view stored);

// Why a ZIP archive (a jar) is not whole, judged by its end as a JVM finds it: the end record of
// its central directory, within the last 64 KiB and 22 bytes, and the first header of the central
// directory at the place that record gives (bytes before the archive allowed, as a JVM allows
// them). The ZIP64 end record is taken whenever its locator stands just before the end record and
// its values agree with the end record's and with the file, whether the end record sends there or
// holds the same values itself; otherwise the end record's own values count, a count of 65,535
// entries among them. None when whole; else a short Russian reason. Only the end of a file and
// those few bytes are read, never the whole archive: a jar cut short, or a file that is not a ZIP
// archive, has no such end.
std::optional<std::string> zip_end_fault(std::string_view bytes);
// The same for a file (a link is followed; only a regular file is read). The error text is the
// file system's message, the refusal, or, when the file ends before its size, that it is cut.
std::optional<std::string> zip_end_fault(const std::filesystem::path& path);

// Whether a whole ZIP archive (zip_end_fault) holds an entry of exactly this stored name, looked up
// in its central directory as a JVM looks up a class. The error is the file system's message or why
// the archive is not whole.
std::expected<bool, std::string> zip_has_entry(const std::filesystem::path& path, std::string_view name);

using Sink = std::function<std::expected<void, std::string>(std::string_view chunk)>;

class Reader {
 public:
  // Opens a ZIP archive (stored, deflated, bzip2, LZMA, xz and Zstandard entries) or a tar archive
  // (plain or compressed with gzip, bzip2, xz or zstd). Failing to open the file gives the file
  // system's message; failing to recognise or read the archive gives the reader's message.
  static std::expected<Reader, std::string> open(const std::filesystem::path& path);

  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  // The next entry's header, or nothing after the last entry.
  std::expected<std::optional<Entry>, std::string> next();

  // Feeds the current entry's decompressed bytes to `sink` in chunks. A ZIP entry's CRC-32 is
  // checked at its end; a mismatch, a damaged stream or an unsupported method (Deflate64 among
  // them) is an error. A sink error stops the reading and is returned unchanged.
  std::expected<void, std::string> read_data(const Sink& sink);
  // The current entry's bytes, whole.
  std::expected<std::string, std::string> read_all();
  // Streams the current entry into `dest` through files::replace_file_with: created with `mode`,
  // never written through a link, and either untouched or complete.
  std::expected<void, std::string> write_to_file(const std::filesystem::path& dest, mode_t mode = 0644);

 private:
  struct Impl;
  explicit Reader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm::archive
