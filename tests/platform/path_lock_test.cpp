#include "platform/path_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace qm::locks {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

// Whether a lock on `folder` can be taken within `wait` while the test holds its own.
bool can_take_within(const fs::path& folder, std::chrono::milliseconds wait, std::future<void>& taken) {
  taken = std::async(std::launch::async, [folder] { PathLock lock(folder); });
  return taken.wait_for(wait) == std::future_status::ready;
}

TEST(PathLock, ASecondHolderOfTheSameFolderWaitsForTheFirst) {
  std::future<void> other_folder, same_folder;
  {
    PathLock held("/games/mc");
    EXPECT_TRUE(can_take_within("/games/elsewhere", 5s, other_folder));
    EXPECT_FALSE(can_take_within("/games/./mc/", 200ms, same_folder)) << "another spelling of the held folder";
  }
  EXPECT_EQ(same_folder.wait_for(5s), std::future_status::ready) << "taken once the first holder let go";
}

}  // namespace
}  // namespace qm::locks
