// Another launcher process that holds a lock: a forked child locks the place's lock file and keeps
// it until the test lets it go or kills it. Another program's lock on a file of its own is held the
// same way. The child makes only system calls, so it may be forked
// while the test's servers run.
#pragma once

#include "platform/path_lock.hpp"

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace qm::test {

// How a holder locks its file: as a launcher does (flock, exclusive), or as another program, the
// game or a mod may: a shared flock, a POSIX record lock over the whole file (what Java's
// FileChannel.lock() takes), a shared record lock over a few bytes, an open-file-description lock.
enum class LockKind { flock_exclusive, flock_shared, record_whole, record_range, ofd };

class LockHolder {
 public:
  // Makes the lock file's folder, as a launcher would, and returns once the child holds the lock
  // file, or could not (held() tells).
  explicit LockHolder(const locks::LockPlace& place);
  // Another program that holds `file` (made empty when missing; its folder must exist) locked in
  // the given way; returns once the child holds it, or could not (held() tells).
  LockHolder(const std::filesystem::path& file, LockKind kind);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }
  // The child lets go and ends.
  void let_go();
  // The child is killed, as a launcher that crashes.
  void kill();

 private:
  void start(const std::string& file, LockKind kind);

  pid_t pid_ = -1;
  int tell_ = -1;
  bool held_ = false;
};

}  // namespace qm::test
