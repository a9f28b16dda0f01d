// Locks per path: the commands that change one file (a session file, the mod configuration) or
// install into one folder (the game folder, the Java runtime folder) take turns instead of writing
// the same files at the same time, in one launcher and across launcher processes.
//
// A lock is held twice over: an in-process mutex per path key (the path made absolute and
// normalised, so two spellings of one path share it), and an advisory lock (flock) on a lock file,
// which holds off the other launcher processes and is dropped by the system when its holder exits,
// however it ends.
//
// Where the lock file lies (LockPlace):
// - a folder of the player's (the game folder) keeps it inside, as a hidden file at its top, so that
//   a folder that is a mount point, sits in a folder the player cannot write or has a name of the
//   longest length still has one, and nothing is left beside the player's folders;
// - a file in such a folder (the mod configuration) keeps its own hidden lock file at the top of that
//   folder, never in a folder the game reads;
// - the launcher's own files and folders (settings, session, Java runtime) keep it beside them in
//   the launcher data folder.
// Every process that reaches the path by the same spelling finds the same lock file, whatever its
// launcher data folder, user or machine (a shared or network folder). The lock file is opened for
// reading and writing (network file systems lock only such descriptors), without following a link,
// and is never written, truncated or removed: a file of that name that someone else made only
// carries the lock. Two spellings of one folder through a link are two paths here.
//
// Where the other processes cannot be held off, the lock holds in this process only and the work
// goes on; whatever it writes then fails, if it fails, with the file system's own error:
// - the place cannot be written (read-only, not the player's): an existing lock file is opened for
//   reading and locked; where none can be made there is no lock file;
// - the file system does not lock (ENOLCK, EOPNOTSUPP, EINVAL, or EBADF for a descriptor that is
//   only open for reading on a network file system): said once per lock file on standard error.
// A lock file that is a link, a folder, a FIFO, a device or a socket is refused with an error that
// names it, and nothing is done.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qm::locks {

// The key of a path: absolute, lexically normalised, without a trailing separator.
std::string path_key(const std::filesystem::path& path);

// What a lock guards and where its lock file is.
struct LockPlace {
  std::string key;                   // of the in-process mutex
  std::filesystem::path guarded;     // the path that the lock guards, for texts
  std::filesystem::path lock_file;   // empty: none (the root)
  // Where earlier versions kept this lock's file, beside the player's folder or file: once the lock
  // is held, an empty regular file there that is this user's and that no process holds locked (by
  // flock, a record lock or an open-file-description lock) is removed; where that cannot be known it
  // stays. Empty: none.
  std::filesystem::path former_lock_file{};
};

// The name of a folder's lock file at its top.
inline constexpr std::string_view kFolderLockName = ".quillmarrow.lock";

// A folder's lock: `.quillmarrow.lock` inside it ("/games/mc/" -> "/games/mc/.quillmarrow.lock").
LockPlace folder_lock(const std::filesystem::path& folder);
// A file inside `top` (a folder of the player's): its hidden lock file `.<file name>.lock` at the top
// of `top` ("/games/mc/config/a.json" in "/games/mc" -> "/games/mc/.a.json.lock").
LockPlace file_in_folder_lock(const std::filesystem::path& file, const std::filesystem::path& top);
// A file or folder of the launcher's own data folder: `<name>.lock` beside it
// ("/data/runtime/java21" -> "/data/runtime/java21.lock"). The root has none.
LockPlace beside_lock(const std::filesystem::path& path);

// Who holds a lock that a caller waits for.
enum class Holder { this_process, another_process };

struct AcquireOptions {
  // How long to wait for the other holders, in this process and in the others together; past it the
  // lock is not taken and the error says who holds it.
  std::chrono::milliseconds wait{3000};
  // Called on the taking thread when another holder makes the caller wait: at most once for a holder
  // in this process and then at most once for one in another process, so twice when both hold it in
  // turn.
  std::function<void(Holder)> on_wait{};
  // Make the lock file's folder when it is missing (a folder lock makes the folder itself).
  bool make_folder = true;
};

// The wait of a lock that a command on the window's thread takes: short, so that a busy other
// launcher gives an error instead of a frozen window.
inline constexpr std::chrono::milliseconds kShortWait{3000};

// A held lock, from acquire() until it is destroyed or moved from. Not re-entrant: a thread that
// holds a path must not take it again. The lock file is closed on exec, so a program started while
// the lock is held (the game) does not keep it.
class PathLock {
 public:
  PathLock(PathLock&& other) noexcept;
  PathLock& operator=(PathLock&& other) noexcept;
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;
  ~PathLock();

  // Whether the other processes are held off too (a lock file could be opened and locked).
  bool across_processes() const { return fd_ >= 0; }

 private:
  friend std::expected<PathLock, std::string> acquire(const LockPlace& place, const AcquireOptions& options);
  PathLock(std::shared_ptr<std::timed_mutex> mutex, int fd) : mutex_(std::move(mutex)), fd_(fd) {}
  void release() noexcept;

  std::shared_ptr<std::timed_mutex> mutex_;
  int fd_ = -1;
};

// Takes the lock of `place`: the held lock, or the error when the wait ran out or the lock file is
// not a regular file (a link, a folder, a FIFO, a device or a socket), naming it.
[[nodiscard]] std::expected<PathLock, std::string> acquire(const LockPlace& place, const AcquireOptions& options = {});

namespace testing {
// Makes every flock of this process fail with `err` (0 restores the system's): a file system that
// does not lock.
void fail_flock_with(int err);
}  // namespace testing

}  // namespace qm::locks
