#include "support/lock_holder.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace qm::test {

LockHolder::LockHolder(const locks::LockPlace& place) {
  int to_child[2], from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    auto lock = locks::acquire(place);
    const char held = lock && lock->across_processes() ? 'H' : 'E';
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
