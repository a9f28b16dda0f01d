// Another launcher process that holds a lock: a forked child locks the place's lock file and keeps
// it until the test lets it go or kills it. The child makes only system calls, so it may be forked
// while the test's servers run.
#pragma once

#include "platform/path_lock.hpp"

#include <sys/types.h>

namespace qm::test {

class LockHolder {
 public:
  // Makes the lock file's folder, as a launcher would, and returns once the child holds the lock
  // file, or could not (held() tells).
  explicit LockHolder(const locks::LockPlace& place);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }
  // The child lets go and ends.
  void let_go();
  // The child is killed, as a launcher that crashes.
  void kill();

 private:
  pid_t pid_ = -1;
  int tell_ = -1;
  bool held_ = false;
};

}  // namespace qm::test
