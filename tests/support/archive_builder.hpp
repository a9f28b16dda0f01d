// Builds small ZIP and tar.gz archives in memory for tests: jars with natives, Java runtime
// archives, and archives with hostile names, every ZIP compression method, or a damaged CRC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm::test {

enum class ZipMethod : std::uint16_t {
  stored = 0,
  deflated = 8,
  deflate64 = 9,  // the entry is flagged Deflate64 (its data is plain Deflate; readers must refuse it)
  bzip2 = 12,
  lzma = 14,
  zstd = 93,
  xz = 95,
};

struct ZipEntry {
  std::string name{};  // stored exactly as given (backslashes, "..", absolute names allowed)
  std::string data{};  // uncompressed bytes; a name ending in '/' makes a folder entry
  ZipMethod method = ZipMethod::deflated;
  bool bad_crc = false;                  // store a CRC-32 that does not match the data
  std::optional<std::uint32_t> unix_mode{};  // e.g. 0100755 for an executable file, 0120777 for a link
};

// A complete ZIP archive: local headers, data, central directory.
std::string build_zip(const std::vector<ZipEntry>& entries);

struct TarEntry {
  enum class Kind { file, folder, symlink, hardlink };
  std::string name{};
  std::string data{};  // the file's bytes, or the link target for links
  Kind kind = Kind::file;
  std::uint32_t mode = 0644;
};

// The archive `zip`, as build_zip writes it (entries, central directory, a 22-byte end record without
// comment), with a ZIP64 end record and its locator put before its end record. The end record then
// holds the marks that send a reader to the ZIP64 record (ZipEnd64::marks), as writers do when a
// value does not fit, or keeps its own values beside the ZIP64 ones (ZipEnd64::beside_plain), as
// writers that always add the ZIP64 records do. The ZIP64 record holds `directory_offset` when given,
// else the true offset of the central directory.
enum class ZipEnd64 { marks, beside_plain };
std::string with_zip64_end(const std::string& zip, ZipEnd64 plain, std::optional<std::uint64_t> directory_offset = {});

// A gzip-compressed POSIX tar archive.
std::string build_tar_gz(const std::vector<TarEntry>& entries);

// `data` in the gzip format (as a server sends a body with "Content-Encoding: gzip").
std::string gzip(const std::string& data);

}  // namespace qm::test
