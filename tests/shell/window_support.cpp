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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qm::test {

using namespace std::chrono_literals;

std::vector<InnerSize> small_window_sizes() { return {InnerSize{840, 520}, InnerSize{920, 580}}; }

std::string size_name(const ::testing::TestParamInfo<InnerSize>& info) {
  return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
}

std::string with_recording_wait(const std::string& driver) {
  static constexpr const char* kRecordingWait = R"JS(
  const waitsRunOut = [];
  const until = (cond) => new Promise((resolve) => {
    const end = Date.now() + 20000;
    const t = setInterval(() => {
      const done = cond();
      if (done || Date.now() > end) {
        clearInterval(t);
        if (!done) waitsRunOut.push(String(cond));
        resolve(!!done);
      }
    }, 20);
  });
)JS";
  const std::string mark = "RECORDING_WAIT";
  std::string s = driver;
  const auto at = s.find(mark);
  if (at == std::string::npos) throw std::logic_error("the driver has no place for the recording wait");
  return s.replace(at, mark.size(), kRecordingWait);
}

const char* const kPageHelpers = R"JS(
window.qmWin = (function () {
  const invoke = (cmd, args) => window.__QM__.core.invoke(cmd, args);
  // what the driver reports; it writes into it as it goes
  const report = {};
  // the page's own errors, reported with the rest
  report.pageErrors = [];
  window.addEventListener("error", (e) => report.pageErrors.push(e.message + " at " + e.filename + ":" + e.lineno));
  // a driver that cannot go on ends the run at once, reporting what it saw so far and why it stopped
  const stop = (why) => invoke("test_report", Object.assign({}, report, { stopped: String(why) }));
  window.addEventListener("unhandledrejection", (e) => stop(String(e.reason) + (e.reason && e.reason.stack ? " " + e.reason.stack : "")));
  const $ = (id) => document.getElementById(id);
  // waits until `cond()` holds; after 20 seconds the run stops, reporting what it waited for
  const until = (cond) => new Promise((resolve) => {
    const end = Date.now() + 20000;
    let thrown = "";
    const t = setInterval(() => {
      let done = false;
      try {
        done = cond();
      } catch (e) {
        thrown = " (" + e + ")";
      }
      if (done || Date.now() > end) {
        clearInterval(t);
        if (!done) stop("no end to the wait for " + cond + thrown + " (the focus on " + focused() + ")");
        resolve(!!done);
      }
    }, 20);
  });
  const key = (k) => invoke("test_key", { key: k });
  // a key that moves the focus: answers once the page has moved it (the key reaches the page some
  // time after the X server has taken it)
  const move = async (k) => {
    const before = document.activeElement;
    await key(k);
    await until(() => document.activeElement !== before);
    return focused();
  };
  const shown = (e) => !e.classList.contains("hidden") && e.getClientRects().length > 0;
  // the focused element: its id, a row the focus rests on by its name, the row's title and a
  // control's label, the page a navigation button shows, or what it is
  const focused = () => {
    const a = document.activeElement;
    if (!a || a === document.body) return "body";
    if (a.classList.contains("mod-row")) return "row:" + a.getAttribute("aria-label");
    const row = a.closest(".mod-row");
    if (row) return row.querySelector("b").textContent + ": " + a.textContent;
    if (a.type === "submit") return "submit";
    if (a.dataset.page) return "nav:" + a.dataset.page;
    return a.id || a.tagName.toLowerCase();
  };
  // the focused element shows its ring
  const ring = () => {
    const a = document.activeElement;
    return !!a && a !== document.body && a.matches(":focus-visible") &&
      getComputedStyle(a).outlineStyle !== "none" && parseFloat(getComputedStyle(a).outlineWidth) >= 2;
  };
  // shows a page; answers once its loading step has started (and a list drawn without a call is in)
  const open = (p) => {
    document.querySelector('.nav-item[data-page="' + p + '"]').click();
    return new Promise((resolve) => setTimeout(resolve, 0));
  };
  const boxes = (selector) => {
    const out = {};
    for (const c of document.querySelectorAll(selector)) {
      const r = c.getBoundingClientRect();
      out[c.id || c.dataset.mode || c.type] = [r.left, r.top, r.width].map(Math.round).join(",");
    }
    return out;
  };
  // whether `e` is whole inside the visible part of its scrolling area (the content or the
  // sidebar) and the window, and on top
  const inView = (e) => {
    const view = e.closest(".content, .sidebar").getBoundingClientRect();
    const r = e.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return r.height > 0 && r.top >= Math.max(0, view.top) && r.bottom <= Math.min(view.bottom, innerHeight) && !!hit &&
      e.contains(hit) ? "in view" : Math.round(r.top) + ".." + Math.round(r.bottom) + " of " + innerHeight;
  };
  // runs `drive` once the page's start-up has ended
  const afterStartup = (drive) => window.addEventListener("load", function () {
    const started = setInterval(function () {
      if ($("stat-sha").textContent === "Ожидание манифеста") return;
      clearInterval(started);
      drive();
    }, 50);
  });
  return { report, invoke, $, until, key, move, shown, focused, ring, open, boxes, inView, afterStartup };
})();
)JS";

json::Json run_page_in_window(const char* driver, const PageCallHandler& extra, std::optional<InnerSize> size,
                              std::optional<Endpoints> endpoints) {
  CommandDispatcher dispatcher(endpoints ? *endpoints : closed_endpoints());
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

// One kept-back reply: the page's own responder, and the command's outcome once it is in.
struct ReplyGate::Held {
  std::string name;
  std::unique_ptr<Responder> reply;
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::pair<bool, std::string>> outcome;  // resolved?, value or error text
};

namespace {

// Stands in for the page's responder: keeps the outcome until it is released.
class KeepingResponder : public Responder {
 public:
  explicit KeepingResponder(std::shared_ptr<ReplyGate::Held> held) : held_(std::move(held)) {}
  void resolve(std::string json_text) override { keep(true, std::move(json_text)); }
  void reject(std::string error_text) override { keep(false, std::move(error_text)); }

 private:
  void keep(bool ok, std::string text) {
    std::lock_guard lock(held_->mutex);
    held_->outcome.emplace(ok, std::move(text));
    held_->done.notify_all();
  }
  std::shared_ptr<ReplyGate::Held> held_;
};

}  // namespace

bool ReplyGate::handle(PageCall& call) {
  if (names_.contains(call.name)) {
    auto held = std::make_shared<Held>();
    held->name = call.name;
    held->reply = std::move(call.reply);
    call.reply = std::make_unique<KeepingResponder>(held);
    std::lock_guard lock(mutex_);
    held_.push_back(held);
    return false;  // the real command runs, answering into the kept responder
  }
  if (call.name == "test_settled") {
    // answers once every held call of `name` has its outcome (without handing any to the page)
    std::vector<std::shared_ptr<Held>> pending;
    {
      std::lock_guard lock(mutex_);
      for (const auto& h : held_) {
        if (h->name == call.args.value("name", std::string())) pending.push_back(h);
      }
    }
    std::shared_ptr<Responder> reply(std::move(call.reply));
    std::thread([pending, reply] {
      for (const auto& h : pending) {
        std::unique_lock lock(h->mutex);
        h->done.wait(lock, [&] { return h->outcome.has_value(); });
      }
      reply->resolve(std::to_string(pending.size()));
    }).detach();
    return true;
  }
  if (call.name != "test_release") return false;
  const std::string name = call.args.value("name", std::string());
  const bool latest = call.args.value("latest", false);
  std::shared_ptr<Held> held;
  {
    std::lock_guard lock(mutex_);
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < held_.size(); ++i) {
      if (held_[i]->name == name && (!at || latest)) at = i;
    }
    if (at) {
      held = held_[*at];
      held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(*at));
    }
  }
  std::shared_ptr<Responder> reply(std::move(call.reply));
  if (!held) {
    reply->reject("no call of " + name + " is held");
    return true;
  }
  std::thread([held, reply] {
    std::unique_lock lock(held->mutex);
    held->done.wait(lock, [&] { return held->outcome.has_value(); });
    if (held->outcome->first) {
      held->reply->resolve(held->outcome->second);
    } else {
      held->reply->reject(held->outcome->second);
    }
    reply->resolve("true");
  }).detach();
  return true;
}

bool press_key(PageCall& call) {
  if (call.name != "test_key") return false;
  const std::string key = call.args["key"].get<std::string>();
  const int times = std::max(1, call.args.value("times", 1));
  const int apart_ms = std::max(0, call.args.value("apartMs", 0));
  const int hold_ms = std::max(0, call.args.value("holdMs", 0));
  std::shared_ptr<Responder> reply(std::move(call.reply));
  std::thread([key, times, apart_ms, hold_ms, reply] {
    const std::string window = find_window(getpid());
    if (!window.empty()) run_text({"xdotool", "windowfocus", "--sync", window});
    if (hold_ms > 0) {
      // held down: the X server repeats it until it is let go
      run_text({"xdotool", "keydown", "--clearmodifiers", key});
      std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
      run_text({"xdotool", "keyup", key});
    } else {
      run_text({"xdotool", "key", "--clearmodifiers", "--repeat", std::to_string(times), "--repeat-delay",
                std::to_string(apart_ms), key});
    }
    reply->resolve("true");
  }).detach();
  return true;
}

namespace {

// Answers a page call `name` that carries a point of the window (`x`, `y`) by running `steps` with
// this process's window and the point, from another thread so that the window keeps handling
// events; answers false when there is no window.
bool pointer_call(PageCall& call, std::string_view name,
                  void (*steps)(const std::string& window, const std::string& x, const std::string& y)) {
  if (call.name != name) return false;
  const std::string x = std::to_string(call.args.value("x", 0));
  const std::string y = std::to_string(call.args.value("y", 0));
  std::shared_ptr<Responder> reply(std::move(call.reply));
  std::thread([x, y, reply, steps] {
    const std::string window = find_window(getpid());
    if (!window.empty()) steps(window, x, y);
    reply->resolve(window.empty() ? "false" : "true");
  }).detach();
  return true;
}

}  // namespace

bool click_at(PageCall& call) {
  return pointer_call(call, "test_click", [](const std::string& window, const std::string& x, const std::string& y) {
    run_text({"xdotool", "windowfocus", "--sync", window});
    // without --sync, which waits for the pointer to move and so never ends when it is there already
    run_text({"xdotool", "mousemove", "--window", window, x, y, "click", "1"});
  });
}

bool move_pointer(PageCall& call) {
  return pointer_call(call, "test_pointer", [](const std::string& window, const std::string& x, const std::string& y) {
    // Not --sync, which never ends when the pointer is there already; the question that follows is
    // answered only once the server has handled the move.
    run_text({"xdotool", "mousemove", "--window", window, x, y});
    run_text({"xdotool", "getmouselocation"});
  });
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
