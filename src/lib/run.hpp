#pragma once

namespace qm {

// Starts the launcher: the window, its page and the commands. Returns only by ending the process.
[[noreturn]] void run();

}  // namespace qm
