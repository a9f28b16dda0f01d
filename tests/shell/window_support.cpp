#include "window_support.hpp"

#include "lib/app_context.hpp"
#include "lib/dispatcher.hpp"
#include "platform/process.hpp"
#include "shell/shell.hpp"
#include "support/fake_http.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qm::test {

using namespace std::chrono_literals;

json::Json run_page_in_window(const char* driver, const PageCallHandler& extra, std::optional<InnerSize> size) {
  CommandDispatcher dispatcher(closed_endpoints());
  json::Json report;
  PageCallHandler handler = [&](PageCall& call) {
    if (extra && extra(call)) return true;
    if (call.name == "test_report") {
      report = call.args;
      call.reply->resolve("null");
      shell::quit();
      return true;
    }
    return dispatcher(call);
  };
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 900 && !done; ++i) std::this_thread::sleep_for(100ms);
    if (!done) shell::quit();
  });
  AppContext ctx = build_app_context(EmbeddedAssetTable{});
  if (size) {
    ctx.window.width = size->width;
    ctx.window.height = size->height;
  }
  auto r = shell::run_app(ctx, handler, shell::Options{.extra_script = driver});
  done = true;
  watchdog.join();
  if (!r) throw std::runtime_error("the window could not run: " + r.error().message);
  return report;
}

Launcher start_launcher(const std::vector<std::string>& args, bool with_display) {
  std::vector<std::string> argv_storage{QM_LAUNCHER_EXE};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_storage;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    if (!with_display && (kv.starts_with("DISPLAY=") || kv.starts_with("WAYLAND_DISPLAY="))) continue;
    if (kv.starts_with("no_proxy=") || kv.starts_with("NO_PROXY=")) continue;
    env_storage.push_back(kv);
  }
  for (const char* proxy : {"http_proxy=http://127.0.0.1:9", "https_proxy=http://127.0.0.1:9",
                            "HTTPS_PROXY=http://127.0.0.1:9", "all_proxy=http://127.0.0.1:9",
                            "ALL_PROXY=http://127.0.0.1:9"}) {
    env_storage.emplace_back(proxy);
  }
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 2);
  posix_spawn_file_actions_addclose(&fa, pipe_fds[0]);
  Launcher launcher;
  int rc = posix_spawn(&launcher.pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    throw std::runtime_error("cannot start the launcher");
  }
  launcher.stderr_fd = pipe_fds[0];
  return launcher;
}

void stop_launcher(Launcher& launcher) {
  if (launcher.pid > 0) {
    kill(launcher.pid, SIGTERM);
    waitpid(launcher.pid, nullptr, 0);
    launcher.pid = -1;
  }
  if (launcher.stderr_fd >= 0) {
    close(launcher.stderr_fd);
    launcher.stderr_fd = -1;
  }
}

std::string run_text(const std::vector<std::string>& args) {
  auto r = process::run_capture({.program = args[0], .args = {args.begin() + 1, args.end()}, .cwd = std::nullopt});
  return r && r->exit_code == 0 ? r->out : std::string();
}

std::string find_window(pid_t pid) {
  for (int i = 0; i < 300; ++i) {
    std::string ids = run_text({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), "--name",
                                "^QuillMarrow Launcher$"});
    if (!ids.empty()) return ids.substr(0, ids.find('\n'));
    std::this_thread::sleep_for(100ms);
  }
  return {};
}

}  // namespace qm::test
