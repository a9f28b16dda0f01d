#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace qm::process {

namespace {

struct Actions {
  posix_spawn_file_actions_t fa;
  Actions() { posix_spawn_file_actions_init(&fa); }
  ~Actions() { posix_spawn_file_actions_destroy(&fa); }
  Actions(const Actions&) = delete;
  Actions& operator=(const Actions&) = delete;
};

std::vector<char*> argv_of(const SpawnSpec& command, std::vector<std::string>& storage) {
  storage.clear();
  storage.push_back(command.program);
  storage.insert(storage.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

struct Attributes {
  posix_spawnattr_t attr;
  Attributes() { posix_spawnattr_init(&attr); }
  ~Attributes() { posix_spawnattr_destroy(&attr); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

std::expected<pid_t, std::string> start(const SpawnSpec& command, Actions& actions,
                                        const posix_spawnattr_t* attributes = nullptr) {
  // The child gets its three standard streams and none of the launcher's other descriptors
  // (sockets, listeners, files), whether or not they were opened close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions.fa, 3);
  if (command.cwd) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&actions.fa, command.cwd->c_str()); rc != 0) {
      return std::unexpected(std::string(std::strerror(rc)));
    }
  }
  std::vector<std::string> storage;
  auto argv = argv_of(command, storage);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions.fa, attributes, argv.data(), environ);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::expected<pid_t, std::string> spawn_detached(const SpawnSpec& command) {
  Actions actions;
  auto pid = start(command, actions);
  if (!pid) return pid;
  std::thread([p = *pid] { wait_for(p); }).detach();
  return pid;
}

std::expected<Output, std::string> run_capture(const SpawnSpec& command,
                                               std::optional<std::chrono::milliseconds> timeout) {
  using Clock = std::chrono::steady_clock;
  // A plain time point with a flag beside it: GCC 12 takes an optional one for uninitialized.
  const bool timed = timeout.has_value();
  const Clock::time_point deadline = timed ? Clock::now() + *timeout : Clock::time_point{};
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    std::string e = std::strerror(errno);
    close(out_pipe[0]);
    close(out_pipe[1]);
    return std::unexpected(e);
  }
  Actions actions;
  posix_spawn_file_actions_addopen(&actions.fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions.fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions.fa, err_pipe[1], 2);
  // With a time-out the child leads a group of its own, so that one kill reaches what it started.
  Attributes attributes;
  if (timed) {
    posix_spawnattr_setflags(&attributes.attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes.attr, 0);
  }
  auto pid = start(command, actions, &attributes.attr);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (!pid) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return std::unexpected(pid.error());
  }
  Output result;
  std::array<pollfd, 2> fds{{{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  int open_count = 2;
  char buf[8192];
  while (open_count > 0) {
    int wait_ms = -1;
    if (timed) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        result.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left, 60'000));
    }
    const int ready = poll(fds.data(), fds.size(), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  if (timed && !result.timed_out) {
    // The outputs closed; the child itself still has until the deadline to end.
    for (;;) {
      int status = 0;
      const pid_t done = waitpid(*pid, &status, WNOHANG);
      if (done == *pid) {
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
      }
      if (done < 0 && errno != EINTR) return result;
      if (Clock::now() >= deadline) {
        result.timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (result.timed_out) {
    ::kill(-*pid, SIGKILL);  // the group that the child leads
    wait_for(*pid);
    result.exit_code = -1;
    return result;
  }
  result.exit_code = wait_for(*pid);
  return result;
}

std::expected<void, std::string> open_with_desktop(const std::string& target) {
  auto pid = spawn_detached(SpawnSpec{.program = "xdg-open", .args = {target}, .cwd = std::nullopt});
  if (!pid) return std::unexpected(pid.error());
  return {};
}

}  // namespace qm::process
