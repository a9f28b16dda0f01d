// Locks per path: the commands that change one file (a session file, the mod configuration) or
// install into one folder (the game folder, the Java runtime folder) take turns instead of writing
// the same files at the same time, in one launcher and across launcher processes.
//
// A lock is held twice over: an in-process mutex per path key (the path made absolute and
// normalised, so two spellings of one path share it), and an advisory lock (flock) on the lock
// file `<name>.lock` beside the path, which holds off the other launcher processes and is dropped
// by the system when its holder exits, however it ends. The lock file lives beside the path, not
// in a folder of the launcher's own, so that every process that reaches the path by the same
// spelling finds it, whatever its launcher data folder, user or machine (a shared or network
// folder). It is created when missing (its folder too), opened without following a link and never
// written, truncated or removed: a file of that name that someone else made only carries the lock.
// Two spellings of one folder through a link are two paths here.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace qm::locks {

// The key of a path: absolute, lexically normalised, without a trailing separator.
std::string path_key(const std::filesystem::path& path);

// The lock file of a path: `<name>.lock` beside the path as its key gives it ("/games/mc/" ->
// "/games/mc.lock"). The root has none.
std::filesystem::path lock_file_path(const std::filesystem::path& path);

// Held from construction to destruction. The constructor waits while another holder of the same
// path exists in this process, and then while one exists in another process. Not re-entrant: a
// thread that holds a path must not lock it again. The lock file is closed on exec, so a program
// started while the lock is held (the game) does not keep it.
class PathLock {
 public:
  explicit PathLock(const std::filesystem::path& path);
  ~PathLock();
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;

  // Whether the other processes are held off too. When the lock file cannot be created, opened or
  // locked, only the holders in this process wait for each other, and this is the error that names
  // the lock file and the reason; a holder that writes returns it instead of writing.
  const std::expected<void, std::string>& across_processes() const { return across_processes_; }

 private:
  std::shared_ptr<std::mutex> mutex_;
  int fd_ = -1;
  std::expected<void, std::string> across_processes_;
};

}  // namespace qm::locks
