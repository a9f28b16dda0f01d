// Helpers of the window tests: the page in an in-process window driven by a test script, and the
// real executable on the virtual X server.
#pragma once

#include "platform/endpoints.hpp"
#include "platform/json.hpp"
#include "platform/page_call.hpp"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qm::test {

// The inner size of the window, in logical pixels.
struct InnerSize {
  int width = 0;
  int height = 0;
};

// The sizes every page test in the window runs at: the smallest the window allows and a common
// small one; and a test's name from its size ("840x520").
std::vector<InnerSize> small_window_sizes();
std::string size_name(const ::testing::TestParamInfo<InnerSize>& info);

// What the window drivers put before themselves: waits on the page's own state (never on time
// alone) that end the run with the reason when they run out, real key presses and clicks, and the
// names of the focused control. Defines window.qmWin.
extern const char* const kPageHelpers;

// For drivers that go on when a wait runs out: `driver` with its line "RECORDING_WAIT" replaced by
// `waitsRunOut` and `until(cond)`, which resolves with whether `cond()` held within 20 seconds and
// records, by its text, one that did not in `waitsRunOut` (which the driver reports).
std::string with_recording_wait(const std::string& driver);

// Runs the real page in a window of this process, with the real commands (every remote address
// closed) and `driver` run before the page script, until the driver calls "test_report"; gives
// what it reported, null when it never did (after 90 seconds). `extra` sees every call first and
// takes the test's own command names. The window opens at `size` when given, else at the
// application's own size; the commands use `endpoints` when given, else closed addresses.
json::Json run_page_in_window(const char* driver, const PageCallHandler& extra = {},
                              std::optional<InnerSize> size = std::nullopt,
                              std::optional<Endpoints> endpoints = std::nullopt);

// Keeps back the replies of the named commands: each such call still runs its real command, but
// its reply reaches the page only when the page calls "test_release" with `name` (and `latest`:
// true for the newest held call of that name, else the oldest). "test_release" is answered once
// that reply has been handed to the page; "test_settled" with `name` is answered (with their
// number) once every held call of that name has run. Use `handle` first in the window's extra
// handler.
class ReplyGate {
 public:
  explicit ReplyGate(std::set<std::string> names) : names_(std::move(names)) {}
  bool handle(PageCall& call);

  struct Held;

 private:
  std::set<std::string> names_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Held>> held_;
};

// Takes the page's "test_key" call (argument `key`, in the form of `xdotool key`): presses that key
// for real, through the X server, into this process's window, from another thread so that the
// window keeps handling events; answers once the key is sent. With `times` (and `apartMs`
// between the presses' starts) it is pressed that many times; with `holdMs` it is held down that
// long, the X server repeating it, and let go. Other calls are left alone.
bool press_key(PageCall& call);

// Takes the page's "test_click" call (arguments `x` and `y`, a point of the page in its own pixels):
// clicks the first mouse button there for real, through the X server, as press_key does; answers
// once the click is sent. Other calls are left alone.
bool click_at(PageCall& call);

// Takes the page's "test_pointer" call (arguments `x` and `y`, in the window's pixels): moves the
// pointer there for real, through the X server; answers once it is moved. Other calls are left
// alone.
bool move_pointer(PageCall& call);

// The launcher executable started as a child, its standard error on a pipe. Its requests go to a
// closed loopback proxy: the page asks the website at start-up.
struct Launcher {
  pid_t pid = -1;
  int stderr_fd = -1;
};
Launcher start_launcher(const std::vector<std::string>& args, bool with_display);
// Ends the child and closes its pipe.
void stop_launcher(Launcher& launcher);

// A program's standard output, empty when it fails.
std::string run_text(const std::vector<std::string>& args);
// The id of the child's visible top-level window, empty when none appears within 30 seconds.
std::string find_window(pid_t pid);

}  // namespace qm::test
