#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/syscall.h>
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

// Whether the child has ended; it is left to be reaped.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return true;  // no such child: nothing to wait for
  }
  return info.si_pid == pid;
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
  if (timed) {
    // Once the child has ended, what its outputs hold is read without waiting for more.
    fcntl(out_pipe[0], F_SETFL, fcntl(out_pipe[0], F_GETFL) | O_NONBLOCK);
    fcntl(err_pipe[0], F_SETFL, fcntl(err_pipe[0], F_GETFL) | O_NONBLOCK);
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
  // With a time-out the child's end is watched beside its outputs: a descriptor that becomes
  // readable when it ends, where the system gives one, else a look every few milliseconds.
#ifdef SYS_pidfd_open
  const int ended_fd = timed ? static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)) : -1;
#else
  const int ended_fd = -1;
#endif
  std::array<pollfd, 3> fds{{{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {ended_fd, POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  int open_count = 2;
  char buf[8192];
  // Reads what output `i` holds now; at its end or on an error it is closed.
  const auto read_some = [&](std::size_t i) {
    const ssize_t n = read(fds[i].fd, buf, sizeof buf);
    if (n > 0) {
      sinks[i]->append(buf, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
    close(fds[i].fd);
    fds[i].fd = -1;
    --open_count;
    return false;
  };
  for (;;) {
    if (timed && has_ended(*pid)) {
      // Its outputs hold all that it wrote: what is there is read, and a process it left behind that
      // still holds them open is not waited for.
      for (std::size_t i = 0; i < 2; ++i) {
        while (fds[i].fd >= 0 && read_some(i) && Clock::now() < deadline) {
        }
      }
      break;
    }
    if (!timed && open_count == 0) break;
    int wait_ms = -1;
    if (timed) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        result.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left, ended_fd >= 0 ? 60'000 : 5));
    }
    const int ready = poll(fds.data(), fds.size(), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      if (!timed) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    for (std::size_t i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && fds[i].revents != 0) read_some(i);
    }
  }
  for (std::size_t i = 0; i < 2; ++i) {
    if (fds[i].fd >= 0) close(fds[i].fd);
  }
  if (ended_fd >= 0) close(ended_fd);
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
