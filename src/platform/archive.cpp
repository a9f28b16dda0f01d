#include "platform/archive.hpp"

#include "platform/files.hpp"
#include "platform/text.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace qm::archive {

namespace fs = std::filesystem;

namespace {

bool has_drive_letter(std::string_view part) {
  if (part.size() < 2 || part[1] != ':') return false;
  const auto c = static_cast<unsigned char>(part[0]);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string reader_error(struct archive* a, std::string_view fallback) {
  const char* msg = archive_error_string(a);
  return (msg != nullptr && *msg != '\0') ? text::lossy_utf8(msg) : std::string(fallback);
}

// libarchive names ZIP method 9 "deflation-64-bit" in its message; nothing on Debian decodes it.
bool is_deflate64_failure(std::string_view msg) {
  return msg.find("deflation-64-bit") != std::string_view::npos || msg.find("(9:") != std::string_view::npos ||
         msg.find("(9)") != std::string_view::npos;
}

// The ZIP records that tell where an archive's central directory is: the end record (with up to
// 64 KiB of comment after it), and for ZIP64 archives the locator before it and the record it
// points to. Fields are little-endian.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEnd64LocatorSize = 20;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kMaxCommentSize = 65535;
// The largest central directory read whole for a name look-up (a game's client jar has some 2 MiB).
constexpr std::uint64_t kMaxCentralDirectory = std::uint64_t{256} << 20;

constexpr std::string_view kNotWholeZip =
    "архив ZIP обрезан или повреждён: в нём нет читаемого конца центрального каталога";
constexpr std::string_view kShortRead = "архив ZIP обрезан: файл короче, чем его размер при открытии";

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

// Reads exactly `n` bytes at `offset`; false when they cannot all be had.
using ReadAt = std::function<bool(std::uint64_t offset, std::size_t n, unsigned char* out)>;

struct CentralDirectory {
  std::uint64_t offset = 0;  // in the file (after any bytes before the archive)
  std::uint64_t size = 0;
};

bool signature_at(const ReadAt& read_at, std::uint64_t offset, std::uint32_t signature) {
  std::array<unsigned char, 4> b{};
  return read_at(offset, b.size(), b.data()) && le32(b.data()) == signature;
}

// What an end record (or a ZIP64 end record) says of the central directory. The plain end record
// holds 0xFFFF entries or 0xFFFFFFFF for the size or the offset when the true value is in the
// ZIP64 record, but 0xFFFF is also a true count of 65,535 entries.
struct EndValues {
  std::uint64_t entries = 0;
  std::uint64_t length = 0;
  std::uint64_t offset = 0;  // from the first entry's header, which bytes before the archive shift
};

// The central directory that end values describe when it ends at `directory_end` (where the end
// records begin): it lies before that place, bytes before the archive (a stub) shift it and the
// entries alike, and its first header is where they say. None when they do not fit the file.
std::optional<CentralDirectory> directory_before(std::uint64_t directory_end, const EndValues& values,
                                                 const ReadAt& read_at) {
  if (values.length > directory_end) return std::nullopt;
  const std::uint64_t directory_at = directory_end - values.length;
  if (values.offset > directory_at) return std::nullopt;
  if (values.entries == 0) {
    return values.length == 0 ? std::optional(CentralDirectory{directory_at, 0}) : std::nullopt;
  }
  if (!signature_at(read_at, directory_at, kCentralSignature)) return std::nullopt;
  return CentralDirectory{directory_at, values.length};
}

// The ZIP64 end record found through the locator just before the end record at `end_at`, with its
// place, when there is one and its values agree with the plain record's: each plain value equals it
// or is the mark that sends a reader to the ZIP64 record. A JVM takes the ZIP64 record exactly then,
// whatever the plain values are, and keeps to the plain record otherwise.
struct End64 {
  EndValues values;
  std::uint64_t at = 0;
};
std::optional<End64> agreeing_end64(const EndValues& plain, std::uint64_t end_at, const ReadAt& read_at) {
  if (end_at < kEnd64LocatorSize) return std::nullopt;
  const std::uint64_t locator_at = end_at - kEnd64LocatorSize;
  std::array<unsigned char, kEnd64LocatorSize> locator{};
  if (!read_at(locator_at, locator.size(), locator.data()) || le32(locator.data()) != kEnd64LocatorSignature) {
    return std::nullopt;
  }
  const std::uint64_t record_at = le64(locator.data() + 8);
  std::array<unsigned char, kEnd64Size> record{};
  if (record_at > locator_at || locator_at - record_at < kEnd64Size ||
      !read_at(record_at, record.size(), record.data()) || le32(record.data()) != kEnd64Signature) {
    return std::nullopt;
  }
  const EndValues values{le64(record.data() + 32), le64(record.data() + 40), le64(record.data() + 48)};
  const auto agrees = [](std::uint64_t plain_value, std::uint64_t mark, std::uint64_t value) {
    return plain_value == mark || plain_value == value;
  };
  if (!agrees(plain.entries, 0xFFFF, values.entries) || !agrees(plain.length, 0xFFFFFFFF, values.length) ||
      !agrees(plain.offset, 0xFFFFFFFF, values.offset)) {
    return std::nullopt;
  }
  return End64{values, record_at};
}

// The central directory that an end record at `end_at` describes, checked as a JVM checks it: the
// ZIP64 records when their locator is there and they agree with the end record and with the file,
// else the end record's own values. None when the record is not that of a whole archive.
std::optional<CentralDirectory> directory_of_end(const unsigned char* end, std::uint64_t end_at, std::uint64_t size,
                                                 const ReadAt& read_at) {
  if (end_at + kEndSize + le16(end + 20) > size) return std::nullopt;  // its comment runs past the end
  const EndValues plain{le16(end + 10), le32(end + 12), le32(end + 16)};
  if (auto end64 = agreeing_end64(plain, end_at, read_at)) {
    if (auto directory = directory_before(end64->at, end64->values, read_at)) return directory;
  }
  return directory_before(end_at, plain, read_at);
}

// Finds the end record in the last bytes of an archive of `size` bytes (`tail`, which ends there),
// nearest the end first, and gives the central directory it describes.
std::expected<CentralDirectory, std::string> find_central_directory(std::string_view tail, std::uint64_t size,
                                                                    const ReadAt& read_at) {
  if (tail.size() < kEndSize) return std::unexpected(std::string(kNotWholeZip));
  const auto* bytes = reinterpret_cast<const unsigned char*>(tail.data());
  const std::uint64_t tail_at = size - tail.size();
  for (std::size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
    if (bytes[i] != 0x50 || le32(bytes + i) != kEndSignature) continue;
    if (auto directory = directory_of_end(bytes + i, tail_at + i, size, read_at)) return *directory;
  }
  return std::unexpected(std::string(kNotWholeZip));
}

// A regular file opened for reading, with its size, closed at the end of its scope.
struct OpenArchive {
  int fd = -1;
  std::uint64_t size = 0;
  ~OpenArchive() {
    if (fd >= 0) ::close(fd);
  }
  // Reads exactly `n` bytes at `offset`. The error names what happened: the system's message for a
  // failed read, or that the file ends before those bytes (it is shorter than it was when opened).
  std::expected<void, std::string> read_exactly(std::uint64_t offset, std::size_t n, unsigned char* out) const {
    if (offset > size || n > size - offset) return std::unexpected(std::string(kShortRead));
    std::size_t done = 0;
    while (done < n) {
      const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
      if (got < 0) {
        const int error = errno;
        if (error == EINTR) continue;
        return std::unexpected(files::errno_text(error));
      }
      if (got == 0) return std::unexpected(std::string(kShortRead));
      done += static_cast<std::size_t>(got);
    }
    return {};
  }
};

std::expected<void, std::string> open_archive(const fs::path& path, OpenArchive& out) {
  auto opened = files::open_regular(path);
  if (!opened) return std::unexpected(opened.error());
  out.fd = *opened;
  struct stat st{};
  if (::fstat(out.fd, &st) != 0) return std::unexpected(files::errno_text(errno));
  out.size = static_cast<std::uint64_t>(st.st_size);
  return {};
}

// The central directory of an opened archive, found from its last bytes.
std::expected<CentralDirectory, std::string> central_directory_of(const OpenArchive& file) {
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(file.size, kEndSize + kMaxCommentSize));
  std::string tail(tail_size, '\0');
  if (auto read = file.read_exactly(file.size - tail_size, tail_size, reinterpret_cast<unsigned char*>(tail.data()));
      !read) {
    return std::unexpected(read.error());
  }
  return find_central_directory(tail, file.size, [&file](std::uint64_t offset, std::size_t n, unsigned char* out) {
    return file.read_exactly(offset, n, out).has_value();
  });
}

}  // namespace

std::optional<std::string> safe_entry_name(std::string_view stored) {
  if (stored.empty() || stored.find('\0') != std::string_view::npos) return std::nullopt;
  if (stored[0] == '/' || stored[0] == '\\') return std::nullopt;
  std::string out;
  std::size_t start = 0;
  while (start <= stored.size()) {
    std::size_t end = stored.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = stored.size();
    std::string_view part = stored.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (has_drive_letter(part)) return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!out.empty()) out.push_back('/');
      out.append(part);
    }
    start = end + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool names_folder(std::string_view stored) {
  return !stored.empty() && (stored.back() == '/' || stored.back() == '\\');
}

struct Reader::Impl {
  struct archive* a = nullptr;
  int fd = -1;
  std::string current_name;
  ~Impl() {
    if (a != nullptr) archive_read_free(a);
    if (fd >= 0) ::close(fd);
  }
};

Reader::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

std::expected<Reader, std::string> Reader::open(const fs::path& path) {
  auto impl = std::make_unique<Impl>();
  auto opened = files::open_regular(path);
  if (!opened) return std::unexpected(opened.error());
  impl->fd = *opened;
  impl->a = archive_read_new();
  if (impl->a == nullptr) return std::unexpected(std::string("could not set up the archive reader"));
  struct archive* a = impl->a;
  archive_read_support_format_zip(a);
  archive_read_support_format_tar(a);
  archive_read_support_format_gnutar(a);
  // Only the built-in decoders: none of these falls back to an outside program.
  archive_read_support_filter_gzip(a);
  archive_read_support_filter_bzip2(a);
  archive_read_support_filter_xz(a);
  archive_read_support_filter_lzma(a);
  archive_read_support_filter_zstd(a);
  if (archive_read_open_fd(a, impl->fd, 65536) != ARCHIVE_OK) {
    return std::unexpected(reader_error(a, "the file is not a readable archive"));
  }
  return Reader(std::move(impl));
}

std::expected<std::optional<Entry>, std::string> Reader::next() {
  struct archive_entry* e = nullptr;
  int rc = archive_read_next_header(impl_->a, &e);
  if (rc == ARCHIVE_EOF) return std::optional<Entry>();
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return std::unexpected(reader_error(impl_->a, "damaged archive"));
  Entry out;
  const char* name = archive_entry_pathname_utf8(e);
  if (name == nullptr) name = archive_entry_pathname(e);
  out.name = name != nullptr ? name : "";
  out.safe_name = safe_entry_name(out.name);
  if (archive_entry_hardlink(e) != nullptr) {
    out.kind = EntryKind::other;
  } else {
    switch (archive_entry_filetype(e)) {
      case AE_IFREG: out.kind = EntryKind::file; break;
      case AE_IFDIR: out.kind = EntryKind::folder; break;
      case AE_IFLNK: out.kind = EntryKind::symlink; break;
      default: out.kind = EntryKind::other; break;
    }
  }
  out.mode = static_cast<std::uint32_t>(archive_entry_perm(e));
  out.size = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
  impl_->current_name = out.name;
  return std::optional<Entry>(std::move(out));
}

std::expected<void, std::string> Reader::read_data(const Sink& sink) {
  std::vector<char> buf(65536);
  for (;;) {
    la_ssize_t n = archive_read_data(impl_->a, buf.data(), buf.size());
    if (n == 0) return {};
    if (n < 0) {
      std::string msg = reader_error(impl_->a, "the entry could not be read");
      if (is_deflate64_failure(msg)) {
        msg = text::format("Запись архива {} сжата методом Deflate64, который не поддерживается",
                           text::lossy_utf8(impl_->current_name));
      }
      return std::unexpected(msg);
    }
    if (auto r = sink(std::string_view(buf.data(), static_cast<std::size_t>(n))); !r) return r;
  }
}

std::expected<std::string, std::string> Reader::read_all() {
  std::string out;
  auto r = read_data([&](std::string_view chunk) -> std::expected<void, std::string> {
    out.append(chunk);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

std::expected<void, std::string> Reader::write_to_file(const fs::path& dest, mode_t mode) {
  return files::replace_file_with(dest, [this](const files::ChunkWriter& write) { return read_data(write); },
                                  {.mode = mode});
}

std::optional<std::string> zip_end_fault(std::string_view bytes) {
  const std::string_view tail = bytes.substr(bytes.size() - std::min(bytes.size(), kEndSize + kMaxCommentSize));
  auto directory =
      find_central_directory(tail, bytes.size(), [bytes](std::uint64_t offset, std::size_t n, unsigned char* out) {
        if (offset > bytes.size() || n > bytes.size() - offset) return false;
        std::memcpy(out, bytes.data() + offset, n);
        return true;
      });
  if (!directory) return directory.error();
  return std::nullopt;
}

std::optional<std::string> zip_end_fault(const fs::path& path) {
  OpenArchive file;
  if (auto opened = open_archive(path, file); !opened) return opened.error();
  auto directory = central_directory_of(file);
  if (!directory) return directory.error();
  return std::nullopt;
}

std::expected<bool, std::string> zip_has_entry(const fs::path& path, std::string_view name) {
  OpenArchive file;
  if (auto opened = open_archive(path, file); !opened) return std::unexpected(opened.error());
  auto directory = central_directory_of(file);
  if (!directory) return std::unexpected(directory.error());
  if (directory->size > kMaxCentralDirectory) {
    return std::unexpected(std::string("центральный каталог архива ZIP слишком велик"));
  }
  std::string listing(static_cast<std::size_t>(directory->size), '\0');
  if (auto read =
          file.read_exactly(directory->offset, listing.size(), reinterpret_cast<unsigned char*>(listing.data()));
      !read) {
    return std::unexpected(read.error());
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(listing.data());
  std::size_t at = 0;
  while (at < listing.size()) {
    if (listing.size() - at < kCentralHeaderSize || le32(bytes + at) != kCentralSignature) {
      return std::unexpected(std::string("центральный каталог архива ZIP повреждён"));
    }
    const std::size_t name_size = le16(bytes + at + 28);
    const std::size_t record_size = kCentralHeaderSize + name_size + le16(bytes + at + 30) + le16(bytes + at + 32);
    if (listing.size() - at < record_size) {
      return std::unexpected(std::string("центральный каталог архива ZIP повреждён"));
    }
    if (std::string_view(listing.data() + at + kCentralHeaderSize, name_size) == name) return true;
    at += record_size;
  }
  return false;
}

}  // namespace qm::archive
