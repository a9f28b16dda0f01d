// The web-view shell: one GTK window with a WebKitGTK view that shows the embedded page over the
// app:// scheme and carries page calls to the command handler and events back to the page.
#pragma once

#include "lib/app_context.hpp"
#include "platform/page_call.hpp"

#include <expected>
#include <string>

namespace qm::shell {

enum class FailureKind {
  runtime,  // the window system could not be started
  setup,    // the window or its web view could not be created
};

struct Failure {
  FailureKind kind;
  std::string message;
};

struct Options {
  // A script run after the bridge script and before the page's own script. Empty in the program;
  // tests use it to drive the page.
  std::string extra_script;
};

// Creates the window that `ctx` describes, loads its page and runs the event loop on the calling
// thread until the window is closed. Page calls reach `handler`; a name it refuses is answered with
// "Command {} not found".
std::expected<void, Failure> run_app(const AppContext& ctx, PageCallHandler handler, Options options = {});

// Closes the window and ends the event loop; callable from any thread.
void quit();

}  // namespace qm::shell
