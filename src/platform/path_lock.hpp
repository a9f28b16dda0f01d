// In-process locks per path: the commands that change one file (a session file, the mod
// configuration) or install into one folder (the game folder, the Java runtime folder) take turns
// instead of writing the same files at the same time. The key is the path made absolute and
// normalised, so two spellings of one path share a lock. Nothing is locked against other processes.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace qm::locks {

// The key of a path: absolute, lexically normalised, without a trailing separator.
std::string path_key(const std::filesystem::path& path);

// Held from construction to destruction. The constructor waits while another holder of the same
// path exists. Not re-entrant: a thread that holds a path must not lock it again.
class PathLock {
 public:
  explicit PathLock(const std::filesystem::path& path);
  ~PathLock();
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;

 private:
  std::shared_ptr<std::mutex> mutex_;
};

}  // namespace qm::locks
