#include "support/lock_holder.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace qm::test {

namespace {

// Takes the lock of `kind` on `fd`, waiting for it; 0 when held. Only system calls: it runs in a
// forked child.
int take_lock(int fd, LockKind kind) {
  struct flock range{};
  range.l_whence = SEEK_SET;
  switch (kind) {
    case LockKind::flock_exclusive: return ::flock(fd, LOCK_EX);
    case LockKind::flock_shared: return ::flock(fd, LOCK_SH);
    case LockKind::record_whole:
      range.l_type = F_WRLCK;  // from 0 to the end, as FileChannel.lock() takes it
      return ::fcntl(fd, F_SETLKW, &range);
    case LockKind::record_range:
      range.l_type = F_RDLCK;
      range.l_start = 100;
      range.l_len = 10;
      return ::fcntl(fd, F_SETLKW, &range);
    case LockKind::ofd:
      range.l_type = F_WRLCK;
      return ::fcntl(fd, F_OFD_SETLKW, &range);
  }
  return -1;
}

}  // namespace

LockHolder::LockHolder(const locks::LockPlace& place) {
  if (place.lock_file.empty()) throw std::invalid_argument("a place without a lock file");
  std::filesystem::create_directories(place.lock_file.parent_path());
  start(place.lock_file.string(), LockKind::flock_exclusive);
}

LockHolder::LockHolder(const std::filesystem::path& file, LockKind kind) { start(file.string(), kind); }

void LockHolder::start(const std::string& lock_file, LockKind kind) {
  // Everything the child needs is made before the fork: a child of a process with threads must not
  // allocate (a lock of the allocator may be held for good there).
  int to_child[2], from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    const char held = fd >= 0 && take_lock(fd, kind) == 0 ? 'H' : 'E';
    if (::write(from_child[1], &held, 1) != 1) ::_exit(3);
    char go = 0;
    (void)::read(to_child[0], &go, 1);  // a byte, or the end when the test lets go of its end
    ::_exit(0);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  tell_ = to_child[1];
  char held = 0;
  if (::read(from_child[0], &held, 1) != 1) held = 0;
  ::close(from_child[0]);
  held_ = held == 'H';
}

LockHolder::~LockHolder() {
  if (tell_ >= 0) ::close(tell_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void LockHolder::let_go() {
  if (tell_ >= 0) ::close(tell_);
  tell_ = -1;
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void LockHolder::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

}  // namespace qm::test
