#include "platform/archive.hpp"

#include "platform/files.hpp"
#include "platform/text.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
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

}  // namespace qm::archive
