// Program start-up: builds the application description on its own thread, installs the command
// dispatcher and hands both to the shell, whose event loop owns the main thread until the window
// is closed.
#include "lib/run.hpp"

#include "lib/app_context.hpp"
#include "lib/dispatcher.hpp"
#include "platform/memory.hpp"
#include "shell/shell.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

namespace qm {

namespace {

constexpr int kStartupFailure = 101;
constexpr std::size_t kStartupStack = 8 * 1024 * 1024;
// 54 characters and the line end.
constexpr const char* kDescriptionFailed = "generated application description failed during create\n";

[[noreturn]] void fail(const std::string& message) {
  std::fputs(message.c_str(), stderr);
  std::fflush(stderr);
  _exit(kStartupFailure);
}

struct Startup {
  std::optional<AppContext> ctx;
};

void* build_description(void* arg) {
  auto* s = static_cast<Startup*>(arg);
  try {
    s->ctx = build_app_context(EmbeddedAssetTable{});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  } catch (...) {
  }
  return nullptr;
}

AppContext build_on_startup_thread() {
  Startup startup;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStartupStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_description, &startup);
  pthread_attr_destroy(&attr);
  if (rc != 0) fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc) + "\n");
  pthread_setname_np(thread, "gen-app-context");
  pthread_join(thread, nullptr);
  if (!startup.ctx) fail(kDescriptionFailed);
  return std::move(*startup.ctx);
}

}  // namespace

void run() {
  memory::tune_allocator();
  PageCallHandler handler = CommandDispatcher{};
  const AppContext ctx = build_on_startup_thread();
  auto result = shell::run_app(ctx, std::move(handler));
  if (!result) {
    const auto& f = result.error();
    if (f.kind == shell::FailureKind::setup) fail("Failed to setup app: " + f.message + "\n");
    fail("error while running the application: " + f.message + "\n");
  }
  // The window was closed: end at once, whatever tasks still run.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

}  // namespace qm
