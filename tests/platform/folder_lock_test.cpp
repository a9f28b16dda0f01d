#include "platform/folder_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace qm::locks {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FolderLock, SpellingsOfOneFolderShareAKey) {
  EXPECT_EQ(folder_key("/games/mc"), "/games/mc");
  EXPECT_EQ(folder_key("/games/mc/"), "/games/mc");
  EXPECT_EQ(folder_key("/games/./mc"), "/games/mc");
  EXPECT_EQ(folder_key("/games/other/../mc"), "/games/mc");
  EXPECT_EQ(folder_key("/games//mc"), "/games/mc");
  EXPECT_EQ(folder_key("mc"), (fs::current_path() / "mc").string());
  EXPECT_EQ(folder_key("/"), "/");
  EXPECT_NE(folder_key("/games/mc"), folder_key("/games/mc2"));
}

// Whether a lock on `folder` can be taken within `wait` while the test holds its own.
bool can_take_within(const fs::path& folder, std::chrono::milliseconds wait, std::future<void>& taken) {
  taken = std::async(std::launch::async, [folder] { FolderLock lock(folder); });
  return taken.wait_for(wait) == std::future_status::ready;
}

TEST(FolderLock, ASecondHolderOfTheSameFolderWaitsForTheFirst) {
  std::future<void> other_folder, same_folder;
  {
    FolderLock held("/games/mc");
    EXPECT_TRUE(can_take_within("/games/elsewhere", 5s, other_folder));
    EXPECT_FALSE(can_take_within("/games/./mc/", 200ms, same_folder)) << "another spelling of the held folder";
  }
  EXPECT_EQ(same_folder.wait_for(5s), std::future_status::ready) << "taken once the first holder let go";
}

}  // namespace
}  // namespace qm::locks
