// In-process locks per folder: the commands that install into one folder (the game folder, the Java
// runtime folder) take turns instead of writing the same files at the same time. The key is the
// folder's absolute path, normalised, so two spellings of one path share a lock. Nothing is locked
// against other processes.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace qm::locks {

// The key of a folder: its absolute path, lexically normalised, without a trailing separator.
std::string folder_key(const std::filesystem::path& folder);

// Held from construction to destruction. The constructor waits while another holder of the same
// folder exists. Not re-entrant: a thread that holds a folder must not lock it again.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  std::shared_ptr<std::mutex> mutex_;
};

}  // namespace qm::locks
