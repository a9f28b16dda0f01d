#include "support/private_mounts.hpp"

#include "support/test_env.hpp"

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qm::test {

namespace fs = std::filesystem;

namespace {

std::string failed(const char* what, const fs::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// The child's exit status: 0 when `work` held, 1 when not.
bool in_child(const std::function<bool()>& work) {
  if (!alone_in_process("a child for private mounts or another user")) return false;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    bool ok = false;
    try {
      ok = work();
    } catch (...) {
      ok = false;
    }
    std::fflush(nullptr);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::expected<void, std::string> enter_private_mounts(const MountPlan& plan) {
  if (::unshare(CLONE_NEWNS) != 0) return std::unexpected(failed("unshare", "mount namespace"));
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return std::unexpected(failed("private", "/"));
  for (const fs::path& p : plan.read_only) {
    if (::mount(p.c_str(), p.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      return std::unexpected(failed("bind", p));
    }
    if (::mount(nullptr, p.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return std::unexpected(failed("read-only", p));
    }
  }
  for (const fs::path& p : plan.mount_points) {
    if (::mount(p.c_str(), p.c_str(), nullptr, MS_BIND, nullptr) != 0) return std::unexpected(failed("bind", p));
    if (::mount(nullptr, p.c_str(), nullptr, MS_BIND | MS_REMOUNT, nullptr) != 0) {
      return std::unexpected(failed("writable", p));
    }
  }
  return {};
}

bool private_mounts_possible() {
  // The child makes only system calls, so the question may be asked while the test's servers run.
  static const bool possible = [] {
    if (::geteuid() != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) ::_exit(::unshare(CLONE_NEWNS) == 0 ? 0 : 1);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }();
  return possible;
}

bool in_private_mounts(const MountPlan& plan, const std::function<bool()>& work) {
  return in_child([&] {
    if (auto entered = enter_private_mounts(plan); !entered) {
      std::fprintf(stderr, "private mounts: %s\n", entered.error().c_str());
      return false;
    }
    return work();
  });
}

bool as_unprivileged_user(const std::function<bool()>& work) {
  return in_child([&] {
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      std::fprintf(stderr, "cannot become nobody: %s\n", std::strerror(errno));
      return false;
    }
    return work();
  });
}

}  // namespace qm::test
