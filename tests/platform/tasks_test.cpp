#include "platform/tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <vector>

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

TEST(ParallelFor, EveryIndexOnceWhateverTheThreads) {
  for (std::size_t count : {0u, 1u, 7u, 5000u}) {
    for (std::size_t workers : {0u, 1u, 3u, 64u}) {
      std::vector<std::atomic<int>> calls(count);
      parallel_for(count, workers, [&](std::size_t i) { calls[i].fetch_add(1); });
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(calls[i].load(), 1) << "index " << i << " of " << count << " with " << workers << " threads";
      }
    }
  }
  EXPECT_GE(file_workers(), 1u);
  EXPECT_LE(file_workers(), 8u);
}

TEST(ParallelFor, AThrowingCallStopsTheRestAndIsThrownHere) {
  // One worker: nothing after the failed call runs.
  std::atomic<int> calls{0};
  EXPECT_THROW(parallel_for(100000, 1,
                            [&](std::size_t i) {
                              calls.fetch_add(1);
                              if (i == 10) throw std::runtime_error("bad");
                            }),
               std::runtime_error);
  EXPECT_EQ(calls.load(), 11);
  // Several workers: the failure still reaches the caller, whichever worker met it.
  EXPECT_THROW(parallel_for(1000, 4,
                            [&](std::size_t i) {
                              if (i == 999) throw std::runtime_error("bad");
                            }),
               std::runtime_error);
}

}  // namespace
}  // namespace qm::tasks
