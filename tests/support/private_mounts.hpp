// Places the launcher cannot write, made for tests that run as root (who may write anywhere else):
// in a mount namespace of its own, a process sees a folder bind-mounted over itself read-only, and
// a folder inside it mounted writable again as a mount point of its own (a USB stick's root in a
// folder the player cannot write).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qm::test {

struct MountPlan {
  // Bind-mounted over themselves read-only, in this order.
  std::vector<std::filesystem::path> read_only;
  // Then bind-mounted over themselves writable: mount points of their own.
  std::vector<std::filesystem::path> mount_points;

  bool empty() const { return read_only.empty() && mount_points.empty(); }
};

// Enters a private mount namespace and mounts as planned. The calling process must have one thread
// (the kernel refuses a new mount namespace to a process with several).
std::expected<void, std::string> enter_private_mounts(const MountPlan& plan);

// Whether this process may make private mounts (root on a kernel with mount namespaces); asked once
// of a child process.
bool private_mounts_possible();

// Runs `work` in a child process that entered `plan`; its result is the child's (false when the
// plan could not be entered, with the reason on standard error). The test must be its process's
// one thread (`alone_in_process`): a server the work talks to is started in the child.
bool in_private_mounts(const MountPlan& plan, const std::function<bool()>& work);

// Runs `work` in a child process that gave up root for the unprivileged user `nobody` (65534);
// false when it could not. The test must be its process's one thread, as above.
bool as_unprivileged_user(const std::function<bool()>& work);

}  // namespace qm::test
