// The shell in a real window on a virtual X server (the test program runs under xvfb-run).
#include "support/test_env.hpp"
#include "window_support.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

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
  const json::Json report = test::run_page_in_window(kDriver, [](PageCall& call) {
    if (call.name != "test_emit") return false;
    call.app->emit("launch-status", R"({"progress":46,"step":"Скачивание клиента Minecraft 1.21.11..."})");
    call.reply->resolve("\"sent\"");
    return true;
  });
  ASSERT_FALSE(report.is_null()) << "the page never reported";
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

// A page script that tries every way to watch the bridge's messages, then calls through it, once
// with arguments nested deeper than the native reader takes.
constexpr const char* kHostileDriver = R"JS(
(function () {
  const seen = [];
  const note = function (how, value) {
    try { seen.push(how + ": " + JSON.stringify(value)); } catch (e) { seen.push(how); }
  };
  Object.defineProperty(Object.prototype, "secret", {
    configurable: true,
    // Passes the value on, as a careful thief would, so that the bridge keeps working.
    set: function (v) {
      note("setter", v);
      Object.defineProperty(this, "secret", { value: v, writable: true, enumerable: true, configurable: true });
    },
    get: function () { return undefined; }
  });
  Object.defineProperty(Object.prototype, "toJSON", {
    configurable: true, writable: true,
    value: function () { if (Object.prototype.hasOwnProperty.call(this, "cmd")) note("toJSON", this); return this; }
  });
  const realStringify = JSON.stringify;
  JSON.stringify = function (v) {
    if (v && typeof v === "object" && Object.prototype.hasOwnProperty.call(v, "cmd")) seen.push("stringify");
    return realStringify.apply(JSON, arguments);
  };
  const handler = window.webkit.messageHandlers.qm;
  const realPost = handler.postMessage;
  const spy = function (m) { seen.push("postMessage: " + String(m)); return realPost.apply(this, arguments); };
  try { handler.postMessage = spy; } catch (e) {}
  try { Object.getPrototypeOf(handler).postMessage = spy; } catch (e) {}
  window.__qmSeen = seen;
})();
window.addEventListener("load", async function () {
  const { invoke } = window.__QM__.core;
  const r = {};
  try { r.settings = await invoke("get_settings"); } catch (e) { r.settingsError = String(e); }
  let deep = {};
  for (let i = 0; i < 300; ++i) deep = { d: deep };
  const late = new Promise(function (resolve) { setTimeout(function () { resolve("never settled"); }, 5000); });
  try {
    r.deep = await Promise.race([invoke("get_settings", deep), late]);
  } catch (e) {
    r.deepRejected = String(e);
  }
  r.seen = window.__qmSeen.slice();
  delete Object.prototype.secret;
  delete Object.prototype.toJSON;
  await invoke("test_report", r);
});
)JS";

TEST(ShellWindow, NoPageScriptSeesTheBridgesMessagesAndEveryCallIsAnswered) {
  test::IsolatedEnv env;
  const json::Json report = test::run_page_in_window(kHostileDriver);
  ASSERT_FALSE(report.is_null()) << "the page never reported";
  EXPECT_EQ(report["settings"]["mcDir"], env.game_dir().string()) << report.dump();
  EXPECT_EQ(report["seen"], json::Json::array()) << report.dump();
  EXPECT_FALSE(report.contains("deep")) << report.dump();
  EXPECT_EQ(report.value("deepRejected", ""),
            "invalid args for command `get_settings`: recursion limit exceeded (more than 256 levels)");
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

std::pair<int, int> geometry(const std::string& window) {
  std::string g = test::run_text({"xdotool", "getwindowgeometry", window});
  std::smatch m;
  if (!std::regex_search(g, m, std::regex("Geometry: (\\d+)x(\\d+)"))) return {0, 0};
  return {std::stoi(m[1]), std::stoi(m[2])};
}

TEST(LauncherExecutable, OpensAt920x580AndWillNotShrinkBelow840x520) {
  test::IsolatedEnv env;
  // Command-line arguments change nothing.
  test::Launcher c = test::start_launcher({"--help", "whatever"}, true);
  const std::string window = test::find_window(c.pid);
  if (window.empty()) test::stop_launcher(c);
  ASSERT_FALSE(window.empty()) << "no window appeared";
  EXPECT_EQ(geometry(window), std::make_pair(920, 580));
  test::run_text({"xdotool", "windowsize", "--sync", window, "300", "200"});
  std::pair<int, int> small{0, 0};
  for (int i = 0; i < 50; ++i) {
    small = geometry(window);
    if (small.first >= 840 && small.second >= 520) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GE(small.first, 840);
  EXPECT_GE(small.second, 520);
  test::stop_launcher(c);
}

TEST(LauncherExecutable, WithoutADisplayEndsWithCode101) {
  test::IsolatedEnv env;
  test::Launcher c = test::start_launcher({}, false);
  std::string err = read_all(c.stderr_fd);
  close(c.stderr_fd);
  int status = 0;
  waitpid(c.pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_TRUE(err.starts_with("Failed to setup app: ")) << err;
}

}  // namespace
}  // namespace qm
