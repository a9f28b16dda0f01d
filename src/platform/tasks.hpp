// The task pool that runs asynchronous commands. A task never waits behind another: when every
// worker is busy a new one is started, and idle workers end after a while.
#pragma once

#include <functional>

namespace qm::tasks {

// Runs `task` on a pool thread. Nothing can wait for it or cancel it.
void spawn(std::function<void()> task);

}  // namespace qm::tasks
