#include "platform/path_lock.hpp"

#include "platform/process.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace qm::locks {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::slurp;
using test::spit;
using test::TempDir;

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

TEST(PathLock, TheLockFileLiesBesideThePath) {
  EXPECT_EQ(lock_file_path("/games/mc"), fs::path("/games/mc.lock"));
  EXPECT_EQ(lock_file_path("/games/./mc/"), fs::path("/games/mc.lock"));
  EXPECT_EQ(lock_file_path("/home/p/.minecraft"), fs::path("/home/p/.minecraft.lock"));
  EXPECT_EQ(lock_file_path("/data/runtime/java21"), fs::path("/data/runtime/java21.lock"));
  EXPECT_EQ(lock_file_path("/games/mc/config/a.json"), fs::path("/games/mc/config/a.json.lock"));
  EXPECT_EQ(lock_file_path("mc"), fs::current_path() / "mc.lock");
  EXPECT_EQ(lock_file_path("/"), fs::path());
}

// Whether a lock on `path` can be taken within `wait` while the test holds its own.
bool can_take_within(const fs::path& path, std::chrono::milliseconds wait, std::future<void>& taken) {
  taken = std::async(std::launch::async, [path] { PathLock lock(path); });
  return taken.wait_for(wait) == std::future_status::ready;
}

TEST(PathLock, ASecondHolderOfTheSameFolderWaitsForTheFirst) {
  TempDir dir;
  std::future<void> other_folder, same_folder;
  {
    PathLock held(dir / "mc");
    EXPECT_TRUE(held.across_processes()) << held.across_processes().error();
    EXPECT_TRUE(can_take_within(dir / "elsewhere", 5s, other_folder));
    EXPECT_FALSE(can_take_within(dir.path() / "." / "mc/", 200ms, same_folder))
        << "another spelling of the held folder";
  }
  EXPECT_EQ(same_folder.wait_for(5s), std::future_status::ready) << "taken once the first holder let go";
}

// Whether another process can take the lock file of `path` at once (flock without waiting).
bool free_for_another_process(const fs::path& path) {
  const int fd = ::open(lock_file_path(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// A child process that holds the lock of `path` until it is told to let go (a byte on its pipe) or
// is killed.
class HolderProcess {
 public:
  explicit HolderProcess(const fs::path& path) {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to_child[1]);
      ::close(from_child[0]);
      PathLock lock(path);
      const char held = lock.across_processes() ? 'H' : 'E';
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
  ~HolderProcess() {
    if (tell_ >= 0) ::close(tell_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool held() const { return held_; }
  void let_go() {
    ::close(tell_);
    tell_ = -1;
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  void kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int tell_ = -1;
  bool held_ = false;
};

TEST(PathLock, AnotherProcessHoldingThePathIsWaitedFor) {
  TempDir dir;
  const fs::path game = dir / "games/mc";  // neither the folder nor its parent exists yet
  HolderProcess holder(game);
  ASSERT_TRUE(holder.held());
  EXPECT_TRUE(fs::is_regular_file(dir / "games/mc.lock")) << "made with its folder";
  EXPECT_FALSE(fs::exists(game)) << "the locked path itself is not made";

  std::future<void> other_path, same_path;
  EXPECT_TRUE(can_take_within(dir / "games/other", 5s, other_path));
  EXPECT_FALSE(can_take_within(dir / "games/./mc/", 300ms, same_path)) << "held by the other process";
  holder.let_go();
  EXPECT_EQ(same_path.wait_for(5s), std::future_status::ready) << "taken once the other process let go";
  EXPECT_TRUE(fs::exists(dir / "games/mc.lock")) << "a lock file is never removed";
}

TEST(PathLock, AKilledHolderLetsGo) {
  TempDir dir;
  HolderProcess holder(dir / "runtime/java21");
  ASSERT_TRUE(holder.held());
  std::future<void> taken;
  EXPECT_FALSE(can_take_within(dir / "runtime/java21", 300ms, taken));
  holder.kill();
  EXPECT_EQ(taken.wait_for(5s), std::future_status::ready);
}

TEST(PathLock, TheOtherProcessWaitsForThisOne) {
  TempDir dir;
  const fs::path path = dir / "config/quillmarrow.json";
  pid_t started_pid = -1;
  {
    PathLock held(path);
    ASSERT_TRUE(held.across_processes()) << held.across_processes().error();
    EXPECT_FALSE(free_for_another_process(path));
    // A program started meanwhile (the game) does not keep the lock once the holder lets go.
    auto started = process::spawn_detached({.program = "sleep", .args = {"30"}, .cwd = std::nullopt});
    ASSERT_TRUE(started) << started.error();
    started_pid = *started;
  }
  EXPECT_TRUE(free_for_another_process(path));
  ::kill(started_pid, SIGKILL);
}

TEST(PathLock, ALockFileIsOpenedSafely) {
  TempDir dir;
  // A link planted at the lock file's name is refused, never followed: neither its target nor a
  // file at a dangling target is made or changed.
  spit(dir / "victim", "the player's file");
  fs::create_symlink(dir / "victim", dir / "linked.lock");
  fs::create_symlink(dir / "nowhere", dir / "dangling.lock");
  for (const char* name : {"linked", "dangling"}) {
    PathLock lock(dir / name);
    ASSERT_FALSE(lock.across_processes()) << name;
    EXPECT_NE(lock.across_processes().error().find((dir / name).string() + ".lock"), std::string::npos)
        << lock.across_processes().error();
  }
  EXPECT_EQ(slurp(dir / "victim"), "the player's file");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  // A FIFO or a folder there is refused at once: no wait for a writer, nothing read.
  ASSERT_EQ(::mkfifo((dir / "fifo.lock").c_str(), 0644), 0);
  fs::create_directories(dir / "folder.lock");
  for (const char* name : {"fifo", "folder"}) {
    auto taken = std::async(std::launch::async, [&] { return PathLock(dir / name).across_processes(); });
    ASSERT_EQ(taken.wait_for(5s), std::future_status::ready) << name;
    EXPECT_FALSE(taken.get()) << name;
  }

  // A file of that name that is somebody's carries the lock and keeps its bytes and its mode.
  spit(dir / "notes.lock", "somebody's notes");
  fs::permissions(dir / "notes.lock", fs::perms::owner_read | fs::perms::owner_write);
  {
    PathLock lock(dir / "notes");
    EXPECT_TRUE(lock.across_processes()) << lock.across_processes().error();
    EXPECT_FALSE(free_for_another_process(dir / "notes"));
  }
  EXPECT_EQ(slurp(dir / "notes.lock"), "somebody's notes");
  EXPECT_EQ(fs::status(dir / "notes.lock").permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // A new lock file: empty, a regular file, readable by all and writable by its owner at most.
  { PathLock lock(dir / "fresh"); }
  struct stat st{};
  ASSERT_EQ(::lstat((dir / "fresh.lock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0133, 0u) << std::oct << (st.st_mode & 0777);
}

TEST(PathLock, WithoutALockFileOnlyThisProcessIsHeldOff) {
  TempDir dir;
  spit(dir / "a-file", "x");
  std::future<void> same;  // waited for at the end, after the lock below is let go
  // The lock file's folder cannot be made: a file stands where it would be.
  PathLock lock(dir / "a-file/mc");
  ASSERT_FALSE(lock.across_processes());
  EXPECT_NE(lock.across_processes().error().find((dir / "a-file/mc.lock").string()), std::string::npos)
      << lock.across_processes().error();
  EXPECT_FALSE(can_take_within(dir / "a-file/mc", 200ms, same)) << "the in-process lock still holds";
}

}  // namespace
}  // namespace qm::locks
