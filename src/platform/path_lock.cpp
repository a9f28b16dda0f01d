#include "platform/path_lock.hpp"

#include "platform/files.hpp"
#include "platform/text.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

namespace qm::locks {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One mutex per path that someone holds or waits for; an entry goes once nobody refers to it.
class Registry {
 public:
  std::shared_ptr<std::timed_mutex> acquire(const std::string& key) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      it = it->second.expired() ? entries_.erase(it) : std::next(it);
    }
    auto& weak = entries_[key];
    auto shared = weak.lock();
    if (!shared) {
      shared = std::make_shared<std::timed_mutex>();
      weak = shared;
    }
    return shared;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<std::timed_mutex>> entries_;
};

Registry& registry() {
  // Never destroyed: a task may still hold a path while the process exits.
  static Registry* r = new Registry();
  return *r;
}

std::atomic<int> g_flock_error{0};

int take_flock(int fd) {
  if (const int err = g_flock_error.load(); err != 0) {
    errno = err;
    return -1;
  }
  return ::flock(fd, LOCK_EX | LOCK_NB);
}

// Says once per lock file, on standard error, that the other launchers are not held off there.
void note_unsupported(const fs::path& lock_file, int err) {
  static std::mutex m;
  static std::set<std::string>* told = new std::set<std::string>();
  std::lock_guard lock(m);
  if (!told->insert(lock_file.string()).second) return;
  const std::string line = text::format(
      "QuillMarrow Launcher: файловая система не поддерживает блокировку {} ({}); другие окна лаунчера не "
      "будут ждать работы с этой папкой\n",
      text::path_text(lock_file), files::errno_text(err));
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string cannot_open(const fs::path& lock_file, std::string_view reason) {
  return text::format("Не удалось открыть файл блокировки {}: {}", text::path_text(lock_file), reason);
}

// The place cannot be written: read-only, not the player's, full.
bool cannot_write(int err) {
  return err == EACCES || err == EPERM || err == EROFS || err == ENOSPC || err == EDQUOT || err == ENOENT;
}

// The file system does not lock this file (or only descriptors open for writing, on a network).
bool locks_unsupported(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == EINVAL || err == EBADF; }

int open_no_intr(const fs::path& path, int flags) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The error of an open that failed with `err` for a reason other than the place being unwritable.
std::string open_failure(const fs::path& lock_file, int err) {
  // O_NOFOLLOW gives ELOOP for a link; a folder or a socket cannot be opened as a file.
  if (err == ELOOP) return cannot_open(lock_file, "на его месте ссылка");
  if (err == EISDIR || err == ENXIO || err == ENODEV) return cannot_open(lock_file, "это не обычный файл");
  return cannot_open(lock_file, files::errno_text(err));
}

// Opens the lock file for reading and writing, created with mode 0644 when missing (its folder too,
// when asked). A link there is refused, not followed; a FIFO or a device is refused without waiting
// for a writer. Where the place cannot be written, an existing lock file is opened for reading; -1
// when there is none to be had.
std::expected<int, std::string> open_lock_file(const fs::path& lock_file, bool make_folder) {
  if (make_folder) {
    std::error_code ec;
    fs::create_directories(lock_file.parent_path(), ec);
    // A folder that cannot be made holds nothing to guard: whatever the work writes there fails by itself.
    if (ec) return -1;
  }
  constexpr int kCommon = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = open_no_intr(lock_file, O_RDWR | O_CREAT | kCommon);
  if (fd < 0) {
    const int err = errno;
    if (!cannot_write(err)) return std::unexpected(open_failure(lock_file, err));
    fd = open_no_intr(lock_file, O_RDONLY | kCommon);
    if (fd < 0) {
      const int read_err = errno;
      if (read_err == ENOENT || read_err == EACCES || read_err == EPERM) return -1;
      return std::unexpected(open_failure(lock_file, read_err));
    }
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

// Whether another holder has a record lock on the open file of `fd`, by the system's own test of a
// write lock over the whole file: POSIX record locks (fcntl, which Java's FileChannel.lock uses) of
// every process, and open-file-description locks. Nothing is taken. None when it cannot be known.
std::optional<bool> record_locked(int fd) {
  for (const int query : {F_OFD_GETLK, F_GETLK}) {
    struct flock probe{};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;  // to the end of the file, however far it grows
    if (::fcntl(fd, query, &probe) != 0) return std::nullopt;
    if (probe.l_type != F_UNLCK) return true;
  }
  return false;
}

// Removes the lock file that an earlier version left beside a player's folder or file: only an
// empty regular file of this user's that nobody holds locked in any way (an older launcher may
// still be running; another program, the game or a mod may have made a file of that name and lock
// it with flock, a record lock or an open-file-description lock). Where that cannot be known, the
// file stays.
void remove_former_lock_file(const fs::path& former) {
  if (former.empty()) return;
  struct stat st{};
  if (::lstat(former.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0 || st.st_uid != ::geteuid()) return;
  const int fd = open_no_intr(former, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened{};
  // The flock stays taken until the file is gone: an older launcher that opens it meanwhile waits.
  if (::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino && opened.st_size == 0 &&
      opened.st_uid == ::geteuid() && take_flock(fd) == 0 && record_locked(fd) == false) {
    ::unlink(former.c_str());
  }
  ::close(fd);
}

// The error of a wait that ran out.
std::string busy_text(const LockPlace& place, Holder holder, std::chrono::milliseconds waited) {
  const auto seconds = std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(waited).count());
  if (holder == Holder::another_process) {
    return text::format(
        "{} занят другим окном лаунчера дольше {} с. Дождитесь, пока оно закончит, и попробуйте ещё раз",
        text::path_text(place.guarded), seconds);
  }
  return text::format("{} занят другой командой лаунчера дольше {} с. Попробуйте ещё раз, когда она закончит",
                      text::path_text(place.guarded), seconds);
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

LockPlace folder_lock(const fs::path& folder) {
  const std::string key = path_key(folder);
  LockPlace place{.key = key, .guarded = key, .lock_file = fs::path(key) / std::string(kFolderLockName)};
  if (fs::path(key).has_filename()) place.former_lock_file = key + ".lock";
  return place;
}

LockPlace file_in_folder_lock(const fs::path& file, const fs::path& top) {
  const std::string key = path_key(file);
  const fs::path name = fs::path(key).filename();
  return LockPlace{.key = key,
                   .guarded = key,
                   .lock_file = fs::path(path_key(top)) / ("." + name.string() + ".lock"),
                   .former_lock_file = key + ".lock"};
}

LockPlace beside_lock(const fs::path& path) {
  const std::string key = path_key(path);
  LockPlace place{.key = key, .guarded = key, .lock_file = {}};
  if (fs::path(key).has_filename()) {
    place.lock_file = key;
    place.lock_file += ".lock";
  }
  return place;
}

PathLock::PathLock(PathLock&& other) noexcept
    : mutex_(std::move(other.mutex_)), fd_(std::exchange(other.fd_, -1)) {}

PathLock& PathLock::operator=(PathLock&& other) noexcept {
  if (this != &other) {
    release();
    mutex_ = std::move(other.mutex_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

PathLock::~PathLock() { release(); }

void PathLock::release() noexcept {
  // Closing the only descriptor of the open file lets the other processes in.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (mutex_) mutex_->unlock();
  mutex_.reset();
}

std::expected<PathLock, std::string> acquire(const LockPlace& place, const AcquireOptions& options) {
  const auto deadline = Clock::now() + options.wait;
  auto mutex = registry().acquire(place.key);
  if (!mutex->try_lock()) {
    if (options.on_wait) options.on_wait(Holder::this_process);
    if (!mutex->try_lock_until(deadline)) return std::unexpected(busy_text(place, Holder::this_process, options.wait));
  }
  // The mutex is held from here; the lock owns it, so that every way out lets it go. One holder per
  // process reaches this point for a path, so a process never waits for itself below.
  PathLock lock(std::move(mutex), -1);
  if (place.lock_file.empty()) return lock;
  auto fd = open_lock_file(place.lock_file, options.make_folder);
  if (!fd) return std::unexpected(fd.error());
  if (*fd < 0) return lock;
  lock.fd_ = *fd;

  bool told = false;
  auto pause = std::chrono::milliseconds(10);
  for (;;) {
    if (take_flock(lock.fd_) == 0) {
      remove_former_lock_file(place.former_lock_file);
      return lock;
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EWOULDBLOCK) {
      if (!told && options.on_wait) options.on_wait(Holder::another_process);
      told = true;
      const auto now = Clock::now();
      if (now >= deadline) return std::unexpected(busy_text(place, Holder::another_process, options.wait));
      std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(200));
      continue;
    }
    if (locks_unsupported(err)) {
      note_unsupported(place.lock_file, err);
      ::close(std::exchange(lock.fd_, -1));
      return lock;
    }
    return std::unexpected(text::format("Не удалось заблокировать файл {}: {}", text::path_text(place.lock_file),
                                        files::errno_text(err)));
  }
}

namespace testing {
void fail_flock_with(int err) { g_flock_error.store(err); }
}  // namespace testing

}  // namespace qm::locks
