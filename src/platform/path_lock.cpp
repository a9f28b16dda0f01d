#include "platform/path_lock.hpp"

#include "platform/files.hpp"
#include "platform/text.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <system_error>

namespace qm::locks {

namespace fs = std::filesystem;

namespace {

// One mutex per path that someone holds or waits for; an entry goes once nobody refers to it.
class Registry {
 public:
  std::shared_ptr<std::mutex> acquire(const std::string& key) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      it = it->second.expired() ? entries_.erase(it) : std::next(it);
    }
    auto& weak = entries_[key];
    auto shared = weak.lock();
    if (!shared) {
      shared = std::make_shared<std::mutex>();
      weak = shared;
    }
    return shared;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<std::mutex>> entries_;
};

Registry& registry() {
  // Never destroyed: a task may still hold a path while the process exits.
  static Registry* r = new Registry();
  return *r;
}

std::string cannot_open(const fs::path& lock_file, std::string_view reason) {
  return text::format("Не удалось открыть файл блокировки {}: {}", text::path_text(lock_file), reason);
}

// Opens the lock file (created with mode 0644 when missing, its folder too) for reading only:
// nothing is ever written to it. A link there is refused, not followed; a FIFO or a device is
// refused without waiting for a writer.
std::expected<int, std::string> open_lock_file(const fs::path& lock_file) {
  if (lock_file.empty()) return std::unexpected(cannot_open("/", "у корня нет файла блокировки"));
  if (auto made = files::create_dirs(lock_file.parent_path()); !made) {
    return std::unexpected(cannot_open(lock_file, made.error()));
  }
  constexpr int kFlags = O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = -1;
  do {
    fd = ::open(lock_file.c_str(), kFlags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // O_NOFOLLOW gives ELOOP for a link.
    if (errno == ELOOP) return std::unexpected(cannot_open(lock_file, "на его месте ссылка"));
    return std::unexpected(cannot_open(lock_file, files::errno_text(errno)));
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(cannot_open(lock_file, files::errno_text(err)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(cannot_open(lock_file, "это не обычный файл"));
  }
  return fd;
}

}  // namespace

std::string path_key(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path normal = absolute.lexically_normal();
  // "/a/b/" and "/a/b" name one folder.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal.string();
}

fs::path lock_file_path(const fs::path& path) {
  const fs::path key = path_key(path);
  if (!key.has_filename()) return {};
  fs::path lock_file = key;
  lock_file += ".lock";
  return lock_file;
}

PathLock::PathLock(const fs::path& path) : mutex_(registry().acquire(path_key(path))) {
  mutex_->lock();
  // One holder per process reaches this point for a path, so a process never waits for itself.
  const fs::path lock_file = lock_file_path(path);
  auto fd = open_lock_file(lock_file);
  if (!fd) {
    across_processes_ = std::unexpected(fd.error());
    return;
  }
  while (::flock(*fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    across_processes_ = std::unexpected(
        text::format("Не удалось заблокировать файл {}: {}", text::path_text(lock_file), files::errno_text(errno)));
    ::close(*fd);
    return;
  }
  fd_ = *fd;
}

PathLock::~PathLock() {
  // Closing the only descriptor of the open file lets the other processes in.
  if (fd_ >= 0) ::close(fd_);
  mutex_->unlock();
}

}  // namespace qm::locks
