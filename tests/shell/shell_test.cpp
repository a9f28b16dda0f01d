// The shell in a real window on a virtual X server (the test program runs under xvfb-run).
#include "support/fake_http.hpp"
#include "support/test_env.hpp"
#include "window_support.hpp"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

namespace qm {
namespace {

using namespace std::chrono_literals;

// What the window's view is asked and does, seen from outside the shell: every address whose
// navigation it is asked to decide (the hook runs first in the emission whose handler decides),
// and the address shown at every change of a load. Hooks on the view class's signals, installed
// from the page's "test_watch_navigation" call (the view exists by then) and removed with the
// watch.
class NavigationWatch {
 public:
  ~NavigationWatch() {
    if (decide_hook_ != 0) g_signal_remove_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), decide_hook_);
    if (load_hook_ != 0) g_signal_remove_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), load_hook_);
  }

  // Takes "test_watch_navigation" (installs the hooks) and "test_navigation_decided" (answers
  // true once a navigation to the address `address` has been decided, false when none has been
  // within 30 seconds).
  bool handle(PageCall& call) {
    if (call.name == "test_watch_navigation") {
      if (decide_hook_ == 0) {
        decide_hook_ = g_signal_add_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0,
                                                  &NavigationWatch::on_decide, seen_.get(), nullptr);
        load_hook_ = g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0,
                                                &NavigationWatch::on_load, seen_.get(), nullptr);
      }
      call.reply->resolve("true");
      return true;
    }
    if (call.name != "test_navigation_decided") return false;
    const std::string address = call.args.value("address", std::string());
    std::shared_ptr<Responder> reply(std::move(call.reply));
    std::thread([seen = seen_, address, reply] {
      std::unique_lock lock(seen->mutex);
      const bool decided = seen->changed.wait_for(lock, 30s, [&] {
        return std::find(seen->decided.begin(), seen->decided.end(), address) != seen->decided.end();
      });
      lock.unlock();
      reply->resolve(decided ? "true" : "false");
    }).detach();
    return true;
  }

  std::vector<std::string> loads() const {
    std::lock_guard lock(seen_->mutex);
    return seen_->loads;
  }

 private:
  struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> decided;
    std::vector<std::string> loads;
  };

  static gboolean on_decide(GSignalInvocationHint*, guint n, const GValue* values, gpointer data) {
    if (n < 3 || g_value_get_enum(&values[2]) != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return TRUE;
    auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&values[1]));
    WebKitURIRequest* request =
        webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(decision));
    const char* uri = webkit_uri_request_get_uri(request);
    auto* seen = static_cast<Seen*>(data);
    std::lock_guard lock(seen->mutex);
    seen->decided.emplace_back(uri != nullptr ? uri : "");
    seen->changed.notify_all();
    return TRUE;
  }

  static gboolean on_load(GSignalInvocationHint*, guint n, const GValue* values, gpointer data) {
    if (n < 1) return TRUE;
    const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(g_value_get_object(&values[0])));
    auto* seen = static_cast<Seen*>(data);
    std::lock_guard lock(seen->mutex);
    seen->loads.emplace_back(uri != nullptr ? uri : "");
    return TRUE;
  }

  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  gulong decide_hook_ = 0;
  gulong load_hook_ = 0;
};

// Runs the page script's checks, then reports them through the command "test_report". The page
// first tries to leave for another address: the driver waits until the shell has been asked about
// it, and the checks that follow give a navigation let through the time to show.
constexpr const char* kDriver = R"JS(
window.__qmBridgeAtStart = typeof window.__QM__ === "object" && typeof window.__QM__.core.invoke === "function";
window.addEventListener("load", async function () {
  const { invoke } = window.__QM__.core;
  const r = { bridgeAtStart: window.__qmBridgeAtStart };
  await invoke("test_watch_navigation", {});
  const away = await invoke("test_away_address", {});
  location.href = away;
  r.decided = await invoke("test_navigation_decided", { address: away });
  try { r.settings = await invoke("get_settings"); } catch (e) { r.settingsError = e; }
  try { await invoke("no_such_command", {}); } catch (e) { r.notFound = e; }
  try { await invoke("set_mod_enabled", {}); } catch (e) { r.rejected = e; }
  const got = new Promise(function (resolve) {
    window.__QM__.event.listen("launch-status", function (e) { resolve(e.payload); });
  });
  r.emitted = await invoke("test_emit", {});
  r.event = await got;
  r.href = location.href;
  await invoke("test_report", r);
});
)JS";

TEST(ShellWindow, PageCallsRoundTripEventsArriveAndOtherAddressesAreRefused) {
  test::IsolatedEnv env;
  // the address the page tries to leave for: it records every request
  test::FakeHttpServer away;
  NavigationWatch watch;
  const json::Json report = test::run_page_in_window(kDriver, [&](PageCall& call) {
    if (watch.handle(call)) return true;
    if (call.name == "test_away_address") {
      call.reply->resolve(json::Json(away.base() + "/elsewhere").dump());
      return true;
    }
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
  // the shell was asked, and the page stayed: no load went elsewhere, nothing reached the address
  EXPECT_EQ(report["decided"], true) << "the shell was never asked about " << away.base() << " within 30 seconds";
  EXPECT_EQ(report["href"], "app://localhost/index.html");
  for (const std::string& uri : watch.loads()) EXPECT_TRUE(uri.starts_with("app://localhost/")) << uri;
  EXPECT_TRUE(away.requests().empty());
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
  // waits for the answer; a call never answered is reported as such after a minute, well before
  // the window's own end
  const unanswered = new Promise(function (resolve) { setTimeout(function () { resolve("unanswered"); }, 60000); });
  try {
    const answer = await Promise.race([invoke("get_settings", deep).then(function (v) { return { value: v }; }), unanswered]);
    if (answer === "unanswered") r.deepUnanswered = true; else r.deep = answer.value;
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
  EXPECT_FALSE(report.contains("deepUnanswered")) << "the call with deep arguments was not answered within a minute";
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
  // the window manager's answer to the request: waited for, up to half a minute
  std::pair<int, int> small{0, 0};
  for (int i = 0; i < 300; ++i) {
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
