#include "platform/files.hpp"

#include "platform/text.hpp"
#include "platform/uuid.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qm::files {

namespace fs = std::filesystem;

namespace {

std::expected<void, std::string> write_all(int fd, std::string_view content) {
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::string errno_text(int err) { return std::strerror(err); }

std::expected<std::string, std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::string out;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return std::unexpected(errno_text(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

bool exists(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

std::expected<void, std::string> create_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

std::expected<void, std::string> write_file(const fs::path& path, std::string_view content, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(errno_text(errno));
  if ((mode & 077) == 0) ::fchmod(fd, mode);
  auto r = write_all(fd, content);
  if (::close(fd) != 0 && r) return std::unexpected(errno_text(errno));
  return r;
}

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view content, mode_t mode) {
  fs::path tmp = path;
  tmp += "." + uuid_v4_simple().substr(0, 12) + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(errno_text(errno));
  auto r = write_all(fd, content);
  if (r && ::fsync(fd) != 0) r = std::unexpected(errno_text(errno));
  if (::close(fd) != 0 && r) r = std::unexpected(errno_text(errno));
  if (r && ::rename(tmp.c_str(), path.c_str()) != 0) r = std::unexpected(errno_text(errno));
  if (!r) ::unlink(tmp.c_str());
  return r;
}

std::expected<void, std::string> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(errno_text(errno));
  return {};
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  // A drive letter ("C:", "C:name") would make the name absolute on Windows.
  const auto first = static_cast<unsigned char>(name[0]);
  const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
  if (name.size() >= 2 && letter && name[1] == ':') return false;
  return true;
}

std::expected<fs::path, std::string> safe_join(const fs::path& dir, std::string_view name) {
  if (!is_plain_file_name(name)) return std::unexpected(text::format("Недопустимое имя файла: {}", text::lossy_utf8(name)));
  return dir / fs::path(std::string(name));
}

std::expected<fs::path, std::string> safe_join_relative(const fs::path& dir, std::string_view relative) {
  fs::path out = dir;
  std::size_t start = 0;
  for (;;) {
    auto slash = relative.find('/', start);
    auto part = relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!is_plain_file_name(part)) {
      return std::unexpected(text::format("Недопустимый путь: {}", text::lossy_utf8(relative)));
    }
    out /= fs::path(std::string(part));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

}  // namespace qm::files
