#include "platform/path_lock.hpp"

#include "platform/process.hpp"
#include "support/lock_holder.hpp"
#include "support/private_mounts.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace qm::locks {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::slurp;
using test::spit;
using test::TempDir;

// The lock of a folder, taken with the default wait; the test fails when it cannot be taken.
PathLock take(const LockPlace& place, const AcquireOptions& options = {}) {
  auto lock = acquire(place, options);
  if (!lock) throw std::runtime_error(lock.error());
  return std::move(*lock);
}

TEST(PathLock, SpellingsOfOnePathShareAKey) {
  EXPECT_EQ(path_key("/games/mc"), "/games/mc");
  EXPECT_EQ(path_key("/games/mc/"), "/games/mc");
  EXPECT_EQ(path_key("/games/./mc"), "/games/mc");
  EXPECT_EQ(path_key("/games/other/../mc"), "/games/mc");
  EXPECT_EQ(path_key("/games//mc"), "/games/mc");
  EXPECT_EQ(path_key("mc"), (fs::current_path() / "mc").string());
  EXPECT_EQ(path_key("/"), "/");
  EXPECT_NE(path_key("/games/mc"), path_key("/games/mc2"));
  // files: one key per file whatever the spelling, another file another key
  EXPECT_EQ(path_key("/games/mc/config/a.json"), path_key("/games/mc/config/./a.json"));
  EXPECT_EQ(path_key("/games/mc/config/a.json"), path_key("/games/mc/x/../config/a.json"));
  EXPECT_NE(path_key("/games/mc/config/a.json"), path_key("/games/mc/config/b.json"));
}

// A player's folder keeps its lock file inside, at its top; a file in it has its own hidden one
// there too, never in the folder the file is in; the launcher's own files keep theirs beside them.
TEST(PathLock, WhereTheLockFilesLie) {
  struct Case {
    LockPlace place;
    fs::path lock_file;
    std::string key;
  };
  const std::vector<Case> cases = {
      {folder_lock("/games/mc"), "/games/mc/.quillmarrow.lock", "/games/mc"},
      {folder_lock("/games/./mc/"), "/games/mc/.quillmarrow.lock", "/games/mc"},
      {folder_lock("/media/stick"), "/media/stick/.quillmarrow.lock", "/media/stick"},
      {folder_lock("/"), "/.quillmarrow.lock", "/"},
      {folder_lock("mc"), fs::current_path() / "mc/.quillmarrow.lock", (fs::current_path() / "mc").string()},
      {file_in_folder_lock("/games/mc/config/quillmarrow.json", "/games/mc"), "/games/mc/.quillmarrow.json.lock",
       "/games/mc/config/quillmarrow.json"},
      {file_in_folder_lock("/games/mc/./config/quillmarrow.json", "/games/mc/"), "/games/mc/.quillmarrow.json.lock",
       "/games/mc/config/quillmarrow.json"},
      {beside_lock("/data/runtime/java21"), "/data/runtime/java21.lock", "/data/runtime/java21"},
      {beside_lock("/data/settings.json"), "/data/settings.json.lock", "/data/settings.json"},
      {beside_lock("/"), fs::path(), "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.place.lock_file, c.lock_file);
    EXPECT_EQ(c.place.key, c.key);
  }
  // The game folder and the configuration inside it are two locks: an install holds the first while
  // it backs up the configuration under the second.
  EXPECT_NE(folder_lock("/games/mc").key, file_in_folder_lock("/games/mc/config/quillmarrow.json", "/games/mc").key);
}

TEST(PathLock, AFolderWithTheLongestNameHasALockFile) {
  TempDir dir;
  // 127 Cyrillic letters and one more byte: 255 bytes, the longest name a folder can have.
  std::string name;
  for (int i = 0; i < 127; ++i) name += "д";
  name += "x";
  ASSERT_EQ(name.size(), static_cast<std::size_t>(NAME_MAX));
  const fs::path game = dir / name;
  {
    PathLock lock = take(folder_lock(game));
    EXPECT_TRUE(lock.across_processes());
  }
  EXPECT_TRUE(fs::is_regular_file(game / ".quillmarrow.lock"));
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    ++entries;
    EXPECT_EQ(e.path(), game) << "nothing beside the folder";
  }
  EXPECT_EQ(entries, 1u);
}

// Whether a lock of `place` can be taken within `wait` while the test holds its own.
bool can_take_within(const LockPlace& place, std::chrono::milliseconds wait, std::future<void>& taken) {
  taken = std::async(std::launch::async, [place] { (void)take(place, {.wait = 20s}); });
  return taken.wait_for(wait) == std::future_status::ready;
}

TEST(PathLock, ASecondHolderOfTheSameFolderWaitsForTheFirst) {
  TempDir dir;
  std::future<void> other_folder, same_folder;
  {
    PathLock held = take(folder_lock(dir / "mc"));
    EXPECT_TRUE(held.across_processes());
    EXPECT_TRUE(can_take_within(folder_lock(dir / "elsewhere"), 5s, other_folder));
    EXPECT_FALSE(can_take_within(folder_lock(dir.path() / "." / "mc/"), 200ms, same_folder))
        << "another spelling of the held folder";
  }
  EXPECT_EQ(same_folder.wait_for(5s), std::future_status::ready) << "taken once the first holder let go";
}

// Whether another process can take the lock file at once (flock without waiting).
bool free_for_another_process(const fs::path& lock_file) {
  const int fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

using HolderProcess = test::LockHolder;

TEST(PathLock, AnotherProcessHoldingTheFolderIsWaitedFor) {
  TempDir dir;
  const fs::path game = dir / "games/mc";  // neither the folder nor its parent exists yet
  HolderProcess holder(folder_lock(game));
  ASSERT_TRUE(holder.held());

  std::future<void> other_path, same_path;
  EXPECT_TRUE(can_take_within(folder_lock(dir / "games/other"), 5s, other_path));
  EXPECT_TRUE(fs::is_regular_file(dir / "games/other/.quillmarrow.lock")) << "made inside the folder, with the folder";
  EXPECT_FALSE(fs::exists(dir / "games/other.lock")) << "nothing beside the folder";
  EXPECT_FALSE(can_take_within(folder_lock(dir / "games/./mc/"), 300ms, same_path)) << "held by the other process";
  holder.let_go();
  EXPECT_EQ(same_path.wait_for(5s), std::future_status::ready) << "taken once the other process let go";
  EXPECT_TRUE(fs::exists(game / ".quillmarrow.lock")) << "a lock file is never removed";
}

TEST(PathLock, AKilledHolderLetsGo) {
  TempDir dir;
  HolderProcess holder(beside_lock(dir / "runtime/java21"));
  ASSERT_TRUE(holder.held());
  std::future<void> taken;
  EXPECT_FALSE(can_take_within(beside_lock(dir / "runtime/java21"), 300ms, taken));
  holder.kill();
  EXPECT_EQ(taken.wait_for(5s), std::future_status::ready);
}

TEST(PathLock, TheOtherProcessWaitsForThisOne) {
  TempDir dir;
  const LockPlace place = file_in_folder_lock(dir / "mc/config/quillmarrow.json", dir / "mc");
  pid_t started_pid = -1;
  {
    PathLock held = take(place);
    ASSERT_TRUE(held.across_processes());
    EXPECT_FALSE(free_for_another_process(place.lock_file));
    EXPECT_FALSE(fs::exists(dir / "mc/config")) << "nothing in the folder that the game reads";
    // A program started meanwhile (the game) does not keep the lock once the holder lets go.
    auto started = process::spawn_detached({.program = "sleep", .args = {"30"}, .cwd = std::nullopt});
    ASSERT_TRUE(started) << started.error();
    started_pid = *started;
  }
  EXPECT_TRUE(free_for_another_process(place.lock_file));
  ::kill(started_pid, SIGKILL);
}

// A network file system locks only a descriptor that is open for writing.
TEST(PathLock, TheLockFileIsOpenForReadingAndWriting) {
  TempDir dir;
  PathLock lock = take(folder_lock(dir / "mc"));
  const fs::path lock_file = fs::canonical(dir / "mc/.quillmarrow.lock");
  int found = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec) != lock_file) continue;
    ++found;
    std::ifstream info("/proc/self/fdinfo/" + e.path().filename().string());
    std::string key, flags;
    while (info >> key) {
      if (key == "flags:") info >> flags;
    }
    EXPECT_EQ(std::stoi(flags, nullptr, 8) & O_ACCMODE, O_RDWR) << flags;
  }
  EXPECT_EQ(found, 1);
}

TEST(PathLock, ALockFileIsOpenedSafely) {
  TempDir dir;
  // A link planted at the lock file's name is refused, never followed: neither its target nor a
  // file at a dangling target is made or changed.
  spit(dir / "victim", "the player's file");
  fs::create_symlink(dir / "victim", dir / "linked.lock");
  fs::create_symlink(dir / "nowhere", dir / "dangling.lock");
  for (const char* name : {"linked", "dangling"}) {
    auto lock = acquire(beside_lock(dir / name));
    ASSERT_FALSE(lock) << name;
    EXPECT_NE(lock.error().find((dir / name).string() + ".lock"), std::string::npos) << lock.error();
  }
  EXPECT_EQ(slurp(dir / "victim"), "the player's file");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  // A FIFO or a folder there is refused at once: no wait for a writer, nothing read.
  ASSERT_EQ(::mkfifo((dir / "fifo.lock").c_str(), 0644), 0);
  fs::create_directories(dir / "folder.lock");
  for (const char* name : {"fifo", "folder"}) {
    auto taken = std::async(std::launch::async, [&] { return acquire(beside_lock(dir / name)).has_value(); });
    ASSERT_EQ(taken.wait_for(5s), std::future_status::ready) << name;
    EXPECT_FALSE(taken.get()) << name;
  }
  // The refusal lets go of the in-process lock too.
  EXPECT_FALSE(acquire(beside_lock(dir / "fifo"), {.wait = 0ms}).error().contains("занят"));

  // A file of that name that is somebody's carries the lock and keeps its bytes and its mode.
  spit(dir / "notes.lock", "somebody's notes");
  fs::permissions(dir / "notes.lock", fs::perms::owner_read | fs::perms::owner_write);
  {
    PathLock lock = take(beside_lock(dir / "notes"));
    EXPECT_TRUE(lock.across_processes());
    EXPECT_FALSE(free_for_another_process(dir / "notes.lock"));
  }
  EXPECT_EQ(slurp(dir / "notes.lock"), "somebody's notes");
  EXPECT_EQ(fs::status(dir / "notes.lock").permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // A new lock file: empty, a regular file, readable by all and writable by its owner at most.
  { (void)take(folder_lock(dir / "fresh")); }
  struct stat st{};
  ASSERT_EQ(::lstat((dir / "fresh/.quillmarrow.lock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0133, 0u) << std::oct << (st.st_mode & 0777);
}

// The lock files that the earlier version left beside the player's folders go once the lock is
// held: only empty regular files of this user's that nobody holds locked in any way. Another
// program's file of that name stays while it holds it, whatever its kind of lock (the game or a mod
// locks with a record lock, as Java's FileChannel.lock() does), and goes once nobody holds it.
TEST(PathLock, TheLockFilesAnEarlierVersionLeftBesideThePlayersFoldersGo) {
  TempDir dir;
  struct Case {
    std::string what;
    LockPlace place;
    std::optional<test::LockKind> held{};  // another process holds the former lock file so
  };
  const fs::path game = dir / "mc";
  const fs::path config = game / "config/quillmarrow.json";
  const std::pair<test::LockKind, const char*> kinds[] = {
      {test::LockKind::flock_exclusive, "flock"},
      {test::LockKind::flock_shared, "shared flock"},
      {test::LockKind::record_whole, "record lock over the whole file"},
      {test::LockKind::record_range, "shared record lock over a few bytes"},
      {test::LockKind::ofd, "open-file-description lock"},
  };
  std::vector<Case> cases = {
      {.what = "a folder's, held by nobody", .place = folder_lock(game)},
      {.what = "a file's, held by nobody", .place = file_in_folder_lock(config, game)},
  };
  for (const auto& [kind, how] : kinds) {
    const std::string name = "held-" + std::to_string(static_cast<int>(kind));
    cases.push_back({.what = std::string("a folder's, held by a ") + how, .place = folder_lock(dir / name), .held = kind});
    cases.push_back({.what = std::string("a file's, held by a ") + how,
                     .place = file_in_folder_lock(dir / name / "config/quillmarrow.json", dir / name),
                     .held = kind});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path former = c.place.former_lock_file;
    spit(former, "");
    std::optional<test::LockHolder> other;
    if (c.held) {
      other.emplace(former, *c.held);
      ASSERT_TRUE(other->held());
      (void)take(c.place);
      EXPECT_TRUE(fs::exists(former)) << "held by another process";
      EXPECT_EQ(slurp(former), "") << "and as it was";
      other->let_go();
    }
    (void)take(c.place);
    EXPECT_FALSE(fs::exists(former)) << "gone once nobody holds it";
  }

  // What is not an empty regular file of this user's that nobody holds stays as it is.
  spit(dir / "notes.lock", "somebody's notes");
  fs::create_directories(dir / "folder.lock");
  spit(dir / "elsewhere", "");
  fs::create_symlink(dir / "elsewhere", dir / "linked.lock");
  for (const char* name : {"notes", "folder", "linked"}) (void)take(folder_lock(dir / name));
  EXPECT_EQ(slurp(dir / "notes.lock"), "somebody's notes");
  EXPECT_TRUE(fs::is_directory(dir / "folder.lock"));
  EXPECT_TRUE(fs::is_symlink(dir / "linked.lock"));
  EXPECT_TRUE(fs::exists(dir / "elsewhere"));

  // Somebody else's file: made by another user, it stays even when empty and not held.
  if (::geteuid() == 0) {
    constexpr uid_t kNobody = 65534;
    spit(dir / "theirs.lock", "");
    ASSERT_EQ(::chown((dir / "theirs.lock").c_str(), kNobody, kNobody), 0);
    (void)take(folder_lock(dir / "theirs"));
    EXPECT_TRUE(fs::exists(dir / "theirs.lock"));
  }
}

// No wait is without end: past its bound the lock is not taken, and the error says who holds it.
// The caller hears once that it waits, and for whom.
TEST(PathLock, AWaitEndsAndSaysWhoHoldsTheLock) {
  TempDir dir;
  const fs::path game = dir / "mc";
  std::vector<Holder> heard;
  const AcquireOptions brief{.wait = 300ms, .on_wait = [&](Holder h) { heard.push_back(h); }};
  {
    HolderProcess other(folder_lock(game));
    ASSERT_TRUE(other.held());
    const auto start = std::chrono::steady_clock::now();
    auto lock = acquire(folder_lock(game), brief);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(lock);
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 20s);
    EXPECT_EQ(lock.error(), game.string() +
                                " занят другим окном лаунчера дольше 1 с. Дождитесь, пока оно закончит, и попробуйте "
                                "ещё раз");
    EXPECT_EQ(heard, std::vector<Holder>{Holder::another_process});
  }
  heard.clear();
  {
    PathLock held = take(folder_lock(game));
    auto lock = std::async(std::launch::async, [&] { return acquire(folder_lock(game), brief); }).get();
    ASSERT_FALSE(lock);
    EXPECT_NE(lock.error().find("занят другой командой лаунчера"), std::string::npos) << lock.error();
    EXPECT_EQ(heard, std::vector<Holder>{Holder::this_process});
  }
  heard.clear();
  {
    // Held in this process, then in another one: the caller hears of both, in turn.
    HolderProcess other(folder_lock(game));
    ASSERT_TRUE(other.held());
    std::mutex m;
    std::vector<Holder> told;
    const auto heard_of = [&](Holder h) {
      for (int i = 0; i < 2000; ++i) {
        {
          std::lock_guard lock(m);
          if (std::find(told.begin(), told.end(), h) != told.end()) return true;
        }
        std::this_thread::sleep_for(10ms);
      }
      return false;
    };
    // The in-process lock of the same path alone, without its lock file.
    std::optional<PathLock> in_process = take(LockPlace{.key = folder_lock(game).key, .guarded = game, .lock_file = {}});
    auto lock = std::async(std::launch::async, [&] {
      return acquire(folder_lock(game), {.wait = 60s, .on_wait = [&](Holder h) {
                                           std::lock_guard guard(m);
                                           told.push_back(h);
                                         }});
    });
    EXPECT_TRUE(heard_of(Holder::this_process));
    in_process.reset();
    EXPECT_TRUE(heard_of(Holder::another_process));
    other.let_go();
    EXPECT_TRUE(lock.get());
    std::lock_guard guard(m);
    EXPECT_EQ(told, (std::vector<Holder>{Holder::this_process, Holder::another_process}));
  }
  heard.clear();
  // Free: no word of waiting.
  EXPECT_TRUE(acquire(folder_lock(game), brief));
  EXPECT_TRUE(heard.empty());
}

// Whatever goes wrong while the lock is being taken, the in-process lock is let go again.
TEST(PathLock, AFailureWhileTakingLetsTheInProcessLockGo) {
  TempDir dir;
  const fs::path game = dir / "mc";
  {
    HolderProcess other(folder_lock(game));
    ASSERT_TRUE(other.held());
    EXPECT_THROW((void)acquire(folder_lock(game), {.on_wait = [](Holder) { throw std::runtime_error("no"); }}),
                 std::runtime_error);
  }
  std::future<void> again;
  EXPECT_TRUE(can_take_within(folder_lock(game), 5s, again));
}

// A file system that does not lock: the work goes on under the in-process lock, and standard error
// says so once per lock file.
TEST(PathLock, WhereTheFileSystemDoesNotLockTheWorkGoesOn) {
  TempDir dir;
  for (int err : {ENOLCK, EOPNOTSUPP, EINVAL, EBADF}) {
    SCOPED_TRACE(err);
    const fs::path game = dir / ("mc-" + std::to_string(err));
    testing::fail_flock_with(err);
    ::testing::internal::CaptureStderr();
    {
      PathLock first = take(folder_lock(game));
      EXPECT_FALSE(first.across_processes());
      std::future<void> same;
      EXPECT_FALSE(can_take_within(folder_lock(game), 200ms, same)) << "the in-process lock still holds";
      first = take(folder_lock(dir / "other"));  // lets go of `game`
      EXPECT_EQ(same.wait_for(5s), std::future_status::ready);
    }
    { (void)take(folder_lock(game)); }
    const std::string said = ::testing::internal::GetCapturedStderr();
    testing::fail_flock_with(0);
    const std::string lock_file = (game / ".quillmarrow.lock").string();
    const auto at = said.find(lock_file);
    EXPECT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said.find(lock_file, at + 1), std::string::npos) << "once: " << said;
  }
}

// Where the lock file's place cannot be written, the lock holds in this process, an existing lock
// file still holds the other processes off, and nothing is made there.
TEST(PathLock, WhereThePlaceCannotBeWrittenTheWorkGoesOn) {
  if (!test::private_mounts_possible()) GTEST_SKIP() << "needs root and mount namespaces";
  TempDir dir;
  const fs::path locked = dir / "with-lock-file";
  const fs::path bare = dir / "without";
  fs::create_directories(bare);
  { (void)take(folder_lock(locked)); }
  const bool held = test::in_private_mounts({.read_only = {dir.path()}}, [&] {
    // An existing lock file, opened for reading, is locked.
    auto with = acquire(folder_lock(locked));
    if (!with || !with->across_processes()) return false;
    if (free_for_another_process(locked / ".quillmarrow.lock")) return false;
    // None can be made: the lock holds in this process only.
    auto without = acquire(folder_lock(bare));
    auto missing = acquire(folder_lock(dir / "not-made"));
    return without && !without->across_processes() && missing && !missing->across_processes();
  });
  EXPECT_TRUE(held);
  EXPECT_FALSE(fs::exists(bare / ".quillmarrow.lock"));
  EXPECT_FALSE(fs::exists(dir / "not-made"));

  // A folder of somebody else's, as an unprivileged player sees it.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const bool as_player = test::as_unprivileged_user([&] {
    auto with = acquire(folder_lock(locked));
    auto without = acquire(folder_lock(bare));
    return with && with->across_processes() && without && !without->across_processes();
  });
  EXPECT_TRUE(as_player);
  EXPECT_FALSE(fs::exists(bare / ".quillmarrow.lock"));
}

}  // namespace
}  // namespace qm::locks
