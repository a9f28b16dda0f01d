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

namespace {

std::string folder_refused(const fs::path& path) {
  return text::format("{} — папка, а не файл, и не может быть прочитан", text::path_text(path));
}

std::string special_refused(const fs::path& path) {
  return text::format("{} — не обычный файл (канал, устройство или сокет) и не может быть прочитан",
                      text::path_text(path));
}

}  // namespace

std::expected<int, std::string> open_regular(const fs::path& path) {
  // Without O_NONBLOCK, opening a pipe waits for a writer that may never come.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int e = errno;
    // A socket cannot be opened at all: the refusal names it like the other special files.
    if (e == ENXIO) {
      struct stat st{};
      if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return std::unexpected(special_refused(path));
    }
    if (e == EISDIR) return std::unexpected(folder_refused(path));
    return std::unexpected(errno_text(e));
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(errno_text(e));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::unexpected(folder_refused(path));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(special_refused(path));
  }
  // The flag changes nothing for a regular file; it is cleared so that the caller gets an ordinary
  // descriptor.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
  auto opened = open_regular(path);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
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

namespace {

// A temporary file created for one replacement. One of its own name is removed again unless it
// was renamed into place; one of the caller's name stays, as the caller's rules say.
class TemporaryFile {
 public:
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (own_name_ && !path_.empty()) ::unlink(path_.c_str());
  }
  std::expected<void, std::string> create(const fs::path& target, const ReplaceOptions& options, mode_t mode) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    if (options.temporary) {
      // A name of the caller's: what a failed run left there goes first. unlink() removes a link
      // itself, never what it points to. The name is usually free, so it is only looked at when
      // the creation finds something there.
      fd_ = ::open(options.temporary->c_str(), kFlags, mode);
      if (fd_ < 0 && errno == EEXIST) {
        struct stat st{};
        if (::lstat(options.temporary->c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(options.temporary->c_str());
        fd_ = ::open(options.temporary->c_str(), kFlags, mode);
      }
      if (fd_ < 0) return std::unexpected(errno_text(errno));
      path_ = *options.temporary;
      return {};
    }
    // A fresh name whose length does not depend on the target's, so any name the folder can hold
    // can be written.
    for (int attempt = 0;; ++attempt) {
      fs::path candidate = target.parent_path() / (".qm-" + uuid_v4_simple().substr(0, 16) + ".tmp");
      fd_ = ::open(candidate.c_str(), kFlags, mode);
      if (fd_ >= 0) {
        path_ = std::move(candidate);
        own_name_ = true;
        return {};
      }
      if (errno != EEXIST || attempt == 8) return std::unexpected(errno_text(errno));
    }
  }
  int fd() const { return fd_; }
  std::expected<void, std::string> close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return std::unexpected(errno_text(errno));
    return {};
  }
  // Renames the file over `target`; it is then no longer removed.
  std::expected<void, std::string> rename_to(const fs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(errno_text(errno));
    path_.clear();
    return {};
  }

 private:
  fs::path path_;
  bool own_name_ = false;
  int fd_ = -1;
};

}  // namespace

std::expected<void, std::string> replace_file_with(
    const fs::path& path, const std::function<std::expected<void, std::string>(const ChunkWriter&)>& fill,
    const ReplaceOptions& options) {
  mode_t mode = options.mode;
  if (options.keep_mode) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  }
  TemporaryFile tmp;
  if (auto r = tmp.create(path, options, mode); !r) return r;
  // The mask of the process may narrow a kept mode; the replaced file's own bits are wanted.
  if (options.keep_mode && ::fchmod(tmp.fd(), mode) != 0) return std::unexpected(errno_text(errno));
  const int fd = tmp.fd();
  if (auto r = fill([fd](std::string_view chunk) { return write_all(fd, chunk); }); !r) return r;
  if (options.sync && ::fsync(fd) != 0) return std::unexpected(errno_text(errno));
  if (auto r = tmp.close(); !r) return r;
  return tmp.rename_to(path);
}

std::expected<void, std::string> replace_file(const fs::path& path, std::string_view content,
                                              const ReplaceOptions& options) {
  return replace_file_with(path, [content](const ChunkWriter& write) { return write(content); }, options);
}

std::optional<fs::path> path_from_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return fs::path(std::string(text));
}

std::expected<void, std::string> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(errno_text(errno));
  return {};
}

std::expected<bool, std::string> make_new_dir(const fs::path& dir, mode_t mode) {
  if (::mkdir(dir.c_str(), mode) == 0) return true;
  if (errno == EEXIST) return false;
  return std::unexpected(errno_text(errno));
}

std::expected<void, std::string> rename_path(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno_text(errno));
  return {};
}

EntryKind entry_kind(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return EntryKind::none;
  if (S_ISREG(st.st_mode)) return EntryKind::file;
  if (S_ISDIR(st.st_mode)) return EntryKind::folder;
  if (S_ISLNK(st.st_mode)) return EntryKind::link;
  return EntryKind::other;
}

std::expected<void, std::string> sync_file_system(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  const int rc = ::syncfs(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(errno_text(err));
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
  return dir / *path_from_text(name);  // a plain name holds no NUL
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
    out /= *path_from_text(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

}  // namespace qm::files
