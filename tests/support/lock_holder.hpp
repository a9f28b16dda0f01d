// Another launcher process that holds a lock: a forked child takes the lock of a place and keeps it
// until the test lets it go or kills it.
#pragma once

#include "platform/path_lock.hpp"

#include <sys/types.h>

namespace qm::test {

class LockHolder {
 public:
  // Returns once the child holds the lock across processes, or could not (held() tells).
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
