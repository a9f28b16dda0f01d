#include "platform/tasks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace qm::tasks {
namespace {

TEST(TaskPool, ATaskNeverWaitsBehindABlockedOne) {
  // Many tasks that each wait until the last one has run: they finish only if all run at once.
  constexpr int kTasks = 40;
  std::promise<void> last_ran;
  std::shared_future<void> gate = last_ran.get_future().share();
  std::vector<std::future<void>> done;
  std::vector<std::promise<void>> finished(kTasks);
  for (int i = 0; i < kTasks; ++i) done.push_back(finished[static_cast<std::size_t>(i)].get_future());
  for (int i = 0; i < kTasks - 1; ++i) {
    spawn([gate, &finished, i] {
      gate.wait();
      finished[static_cast<std::size_t>(i)].set_value();
    });
  }
  spawn([&] {
    last_ran.set_value();
    finished[kTasks - 1].set_value();
  });
  for (auto& f : done) ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
}  // namespace qm::tasks
