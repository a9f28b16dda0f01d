// Child processes without a shell: posix_spawnp with an argument vector.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::process {

struct SpawnSpec {
  std::string program;              // looked up on PATH when it holds no slash
  std::vector<std::string> args;    // arguments after the program name
  std::optional<std::filesystem::path> cwd;
};

// Children inherit the environment and the three standard streams, no other descriptor.

// Starts the child with inherited streams and environment and does not wait for it; a detached
// waiter reaps it when it ends, so it never lingers as a zombie. Gives the process id.
std::expected<pid_t, std::string> spawn_detached(const SpawnSpec& command);

struct Output {
  int exit_code = -1;  // -1 when ended by a signal
  std::string out;
  std::string err;
  bool timed_out = false;  // killed at the time-out; `out` and `err` hold what came before
};

// Runs the child with standard input from /dev/null, drains both outputs and waits for it. Without
// a time-out the call ends when both outputs are closed (by the child and whatever it started) and
// the child has ended. With a time-out, the call ends when the child itself ends: what its outputs
// hold then is read, and a process it left behind that holds them open is neither waited for nor
// killed. The child then runs in a process group of its own, and when it has not ended by the
// time-out the whole group is killed (a script's own children too) and the output is marked timed
// out.
std::expected<Output, std::string> run_capture(const SpawnSpec& command,
                                               std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Opens an address or a path with the desktop's default handler (xdg-open), reaped when done.
std::expected<void, std::string> open_with_desktop(const std::string& target);

}  // namespace qm::process
