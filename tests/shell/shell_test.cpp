// The shell in a real window on a virtual X server (the test program runs under xvfb-run).
#include "lib/app_context.hpp"
#include "lib/dispatcher.hpp"
#include "platform/process.hpp"
#include "shell/shell.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

extern char** environ;

namespace qm {
namespace {

using namespace std::chrono_literals;

// Runs the page script's checks, then reports them through the command "test_report".
constexpr const char* kDriver = R"JS(
window.__qmBridgeAtStart = typeof window.__QM__ === "object" && typeof window.__QM__.core.invoke === "function";
window.addEventListener("load", async function () {
  const { invoke } = window.__QM__.core;
  const r = { bridgeAtStart: window.__qmBridgeAtStart };
  try { r.settings = await invoke("get_settings"); } catch (e) { r.settingsError = e; }
  try { await invoke("no_such_command", {}); } catch (e) { r.notFound = e; }
  try { await invoke("set_mod_enabled", {}); } catch (e) { r.rejected = e; }
  const got = new Promise(function (resolve) {
    window.__QM__.event.listen("launch-status", function (e) { resolve(e.payload); });
  });
  r.emitted = await invoke("test_emit", {});
  r.event = await got;
  location.href = "https://example.invalid/elsewhere";
  await new Promise(function (resolve) { setTimeout(resolve, 700); });
  r.href = location.href;
  await invoke("test_report", r);
});
)JS";

TEST(ShellWindow, PageCallsRoundTripAndEventsArrive) {
  test::IsolatedEnv env;
  const std::string dead = "http://127.0.0.1:9";
  CommandDispatcher dispatcher(Endpoints{dead, dead, dead, dead, dead + "/", dead, dead, dead + "/m.jar"});
  json::Json report;
  std::atomic<bool> reported{false};
  PageCallHandler handler = [&](PageCall& call) {
    if (call.name == "test_emit") {
      call.app->emit("launch-status", R"({"progress":46,"step":"Скачивание клиента Minecraft 1.21.11..."})");
      call.reply->resolve("\"sent\"");
      return true;
    }
    if (call.name == "test_report") {
      report = call.args;
      reported = true;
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
  const AppContext ctx = build_app_context(EmbeddedAssetTable{});
  auto r = shell::run_app(ctx, handler, shell::Options{.extra_script = kDriver});
  done = true;
  watchdog.join();
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(reported) << "the page never reported";
  EXPECT_EQ(report["bridgeAtStart"], true);
  EXPECT_EQ(report["settings"]["mcDir"], env.game_dir().string());
  EXPECT_EQ(report["notFound"], "Command no_such_command not found");
  EXPECT_EQ(report["rejected"],
            "invalid args `fileName` for command `set_mod_enabled`: command set_mod_enabled missing required key "
            "fileName");
  EXPECT_EQ(report["emitted"], "sent");
  EXPECT_EQ(report["event"]["progress"], 46);
  EXPECT_EQ(report["event"]["step"], "Скачивание клиента Minecraft 1.21.11...");
  EXPECT_EQ(report["href"], "app://localhost/index.html");
}

struct Child {
  pid_t pid = -1;
  int err_fd = -1;
};

Child start_launcher(const std::vector<std::string>& extra_args, bool with_display) {
  std::vector<std::string> args{QM_LAUNCHER_EXE};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    if (!with_display && (kv.starts_with("DISPLAY=") || kv.starts_with("WAYLAND_DISPLAY="))) continue;
    env_storage.push_back(kv);
  }
  // The page asks the website at start-up; keep every request on the machine.
  for (const char* proxy : {"http_proxy=http://127.0.0.1:9", "https_proxy=http://127.0.0.1:9"}) {
    env_storage.emplace_back(proxy);
  }
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);
  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 2);
  posix_spawn_file_actions_addclose(&fa, pipe_fds[0]);
  Child c;
  EXPECT_EQ(posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(pipe_fds[1]);
  c.err_fd = pipe_fds[0];
  return c;
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return out;
}

std::string run_text(const std::vector<std::string>& args) {
  auto r = process::run_capture({.program = args[0], .args = {args.begin() + 1, args.end()}, .cwd = std::nullopt});
  return r ? r->out : std::string();
}

// Waits for the visible top-level window of the launcher and gives its id.
std::string find_window(pid_t pid) {
  for (int i = 0; i < 300; ++i) {
    std::string ids = run_text({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), "--name",
                                "^QuillMarrow Launcher$"});
    if (!ids.empty()) return ids.substr(0, ids.find('\n'));
    std::this_thread::sleep_for(100ms);
  }
  return {};
}

std::pair<int, int> geometry(const std::string& window) {
  std::string g = run_text({"xdotool", "getwindowgeometry", window});
  std::smatch m;
  if (!std::regex_search(g, m, std::regex("Geometry: (\\d+)x(\\d+)"))) return {0, 0};
  return {std::stoi(m[1]), std::stoi(m[2])};
}

TEST(LauncherExecutable, OpensAt920x580AndWillNotShrinkBelow840x520) {
  test::IsolatedEnv env;
  // Command-line arguments change nothing.
  Child c = start_launcher({"--help", "whatever"}, true);
  std::string window = find_window(c.pid);
  ASSERT_FALSE(window.empty()) << "no window appeared";
  EXPECT_EQ(geometry(window), std::make_pair(920, 580));
  run_text({"xdotool", "windowsize", "--sync", window, "300", "200"});
  std::pair<int, int> small{0, 0};
  for (int i = 0; i < 50; ++i) {
    small = geometry(window);
    if (small.first >= 840 && small.second >= 520) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GE(small.first, 840);
  EXPECT_GE(small.second, 520);
  kill(c.pid, SIGTERM);
  waitpid(c.pid, nullptr, 0);
  close(c.err_fd);
}

TEST(LauncherExecutable, WithoutADisplayEndsWithCode101) {
  test::IsolatedEnv env;
  Child c = start_launcher({}, false);
  std::string err = read_all(c.err_fd);
  int status = 0;
  waitpid(c.pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_TRUE(err.starts_with("Failed to setup app: ")) << err;
}

}  // namespace
}  // namespace qm
