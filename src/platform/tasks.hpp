// The task pool that runs asynchronous commands. A task never waits behind another: when every
// worker is busy a new one is started, and idle workers end after a while.
#pragma once

#include <cstddef>
#include <functional>

namespace qm::tasks {

// Runs `task` on a pool thread. Nothing can wait for it or cancel it.
void spawn(std::function<void()> task);

// Threads for going over a list of files side by side: the machine's hardware threads, at most 8.
std::size_t file_workers();

// Calls `body(i)` once for every i below `count` on up to `workers` threads, the calling thread
// among them, and returns when every call has returned. Which thread takes which i is not defined,
// so each call keeps its result in a place of its own (the i-th element of a list). When a call
// throws, the calls not yet begun are skipped and the first exception is thrown again here.
void parallel_for(std::size_t count, std::size_t workers, const std::function<void(std::size_t)>& body);

}  // namespace qm::tasks
