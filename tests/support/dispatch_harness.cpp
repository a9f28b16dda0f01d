// Serves CommandDispatcher on a loopback HTTP port so that tests and the page in a browser can call
// the real commands:
//   POST /invoke            {"cmd": name, "args": {...}} -> {"ok":true,"value":...} or {"ok":false,"error":"..."}
//   GET  /events?since=N    the events sent so far, from the N-th on: {"next":M,"events":[...]}
//   GET  /events/stream     the same events as a server-sent event stream, from the moment of connecting
//   GET  /index.html ...    the embedded page files, with a bridge script that speaks this protocol
// Options: --port N, --env NAME=VALUE (repeatable), one option per remote base address, and for
// places the launcher cannot write or lock: --read-only PATH and --mount-point PATH (repeatable; see
// support/private_mounts.hpp; root only) and --lock-error ENOLCK|EOPNOTSUPP|EINVAL|EBADF (every
// flock fails so), and --java-probe-timeout-ms N (how long a Java may take to answer "-version").
// Test support only; never installed.
#include "lib/dispatcher.hpp"
#include "lib/embedded_assets.hpp"
#include "platform/json.hpp"
#include "platform/memory.hpp"
#include "platform/path_lock.hpp"
#include "support/private_mounts.hpp"

#include <httplib.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <map>
#include <mutex>

namespace {

using qm::json::Json;

struct Outcome {
  bool ok;
  std::string text;  // the JSON value, or the error text
};

class PromiseResponder final : public qm::Responder {
 public:
  explicit PromiseResponder(std::shared_ptr<std::promise<Outcome>> p) : promise_(std::move(p)) {}
  void resolve(std::string json_text) override { promise_->set_value({true, std::move(json_text)}); }
  void reject(std::string error_text) override { promise_->set_value({false, std::move(error_text)}); }

 private:
  std::shared_ptr<std::promise<Outcome>> promise_;
};

class EventLog final : public qm::EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back("{\"event\":" + qm::json::compact(Json(event)) + ",\"payload\":" + payload_json + "}");
    changed_.notify_all();
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  // Events from index `from`, waiting up to `wait` for at least one.
  std::vector<std::string> since(std::size_t from, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return events_.size() > from; });
    if (from >= events_.size()) return {};
    return {events_.begin() + static_cast<std::ptrdiff_t>(from), events_.end()};
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

constexpr const char* kBridge = R"JS((function () {
  "use strict";
  const listeners = new Map();
  let source = null;
  let opened = null;
  function connect() {
    if (opened) return opened;
    opened = new Promise(function (resolve) {
      source = new EventSource("/events/stream");
      source.onopen = function () { resolve(); };
      source.onmessage = function (m) {
        const e = JSON.parse(m.data);
        const set = listeners.get(e.event);
        if (!set) return;
        for (const h of Array.from(set)) h({ event: e.event, payload: e.payload });
      };
    });
    return opened;
  }
  function invoke(cmd, args) {
    return fetch("/invoke", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ cmd: String(cmd), args: args == null ? {} : args })
    }).then(function (r) { return r.json(); })
      .then(function (r) { return r.ok ? r.value : Promise.reject(r.error); });
  }
  function listen(event, handler) {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    set.add(handler);
    return connect().then(function () { return function unlisten() { set.delete(handler); }; });
  }
  window.__QM__ = Object.freeze({
    core: Object.freeze({ invoke: invoke }),
    event: Object.freeze({ listen: listen })
  });
})();
)JS";

int usage(const char* msg) {
  std::cerr << "dispatch harness: " << msg << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The commands run with the allocator set as in the launcher.
  qm::memory::tune_allocator();
  qm::Endpoints endpoints;
  int port = 0;
  const std::map<std::string, std::string*> bases{
      {"--site-base", &endpoints.site_base},
      {"--game-meta-base", &endpoints.game_meta_base},
      {"--asset-base", &endpoints.asset_base},
      {"--loader-meta-base", &endpoints.loader_meta_base},
      {"--loader-maven-root", &endpoints.loader_maven_root},
      {"--java-runtime-base", &endpoints.java_runtime_base},
      {"--catalogue-base", &endpoints.catalogue_base},
      {"--default-mod-url", &endpoints.default_mod_url},
  };
  qm::test::MountPlan mounts;
  qm::mc::InstallOptions install_options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return usage(("missing value for " + arg).c_str());
    std::string value = argv[++i];
    if (arg == "--port") {
      port = std::atoi(value.c_str());
    } else if (arg == "--read-only") {
      mounts.read_only.emplace_back(value);
    } else if (arg == "--mount-point") {
      mounts.mount_points.emplace_back(value);
    } else if (arg == "--lock-error") {
      const std::map<std::string, int> errors{{"ENOLCK", ENOLCK}, {"EOPNOTSUPP", EOPNOTSUPP}, {"EINVAL", EINVAL},
                                              {"EBADF", EBADF}};
      auto it = errors.find(value);
      if (it == errors.end()) return usage(("unknown lock error " + value).c_str());
      qm::locks::testing::fail_flock_with(it->second);
    } else if (arg == "--java-probe-timeout-ms") {
      install_options.java_probe_timeout = std::chrono::milliseconds(std::atoll(value.c_str()));
    } else if (arg == "--env") {
      auto eq = value.find('=');
      if (eq == std::string::npos) return usage("--env needs NAME=VALUE");
      setenv(value.substr(0, eq).c_str(), value.substr(eq + 1).c_str(), 1);
    } else if (auto it = bases.find(arg); it != bases.end()) {
      *it->second = value;
    } else {
      return usage(("unknown option " + arg).c_str());
    }
  }

  // Before any thread starts: the kernel gives a new mount namespace only to a process with one.
  if (!mounts.empty()) {
    if (auto entered = qm::test::enter_private_mounts(mounts); !entered) return usage(entered.error().c_str());
  }

  const qm::CommandDispatcher dispatcher(endpoints, install_options);
  auto events = std::make_shared<EventLog>();
  const qm::EmbeddedAssetTable assets;

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  // Replies go out at once. The library writes a reply's head and body separately, and without
  // this the body waits for the acknowledgement of the head, which a peer on a kept-alive
  // connection delays by some 40 ms.
  server.set_tcp_nodelay(true);

  server.Post("/invoke", [&](const httplib::Request& req, httplib::Response& res) {
    auto body = qm::json::parse(req.body);
    if (!body || !body->is_object() || !body->contains("cmd") || !(*body)["cmd"].is_string()) {
      res.status = 400;
      res.set_content("{\"ok\":false,\"error\":\"bad request\"}", "application/json");
      return;
    }
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    qm::PageCall call;
    call.name = (*body)["cmd"].get<std::string>();
    if (auto a = body->find("args"); a != body->end() && a->is_object()) call.args = *a;
    call.reply = std::make_unique<PromiseResponder>(promise);
    call.app = events;
    if (!dispatcher(call)) call.reply->reject(qm::command_not_found_text(call.name));
    Outcome o = future.get();
    std::string out = o.ok ? "{\"ok\":true,\"value\":" + o.text + "}"
                           : "{\"ok\":false,\"error\":" + qm::json::compact(Json(o.text)) + "}";
    res.set_content(out, "application/json");
  });

  server.Get("/events", [&](const httplib::Request& req, httplib::Response& res) {
    std::size_t from = req.has_param("since") ? std::strtoull(req.get_param_value("since").c_str(), nullptr, 10) : 0;
    auto list = events->since(from, std::chrono::milliseconds(0));
    std::string out = "{\"next\":" + std::to_string(from + list.size()) + ",\"events\":[";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + list[i];
    out += "]}";
    res.set_content(out, "application/json");
  });

  server.Get("/events/stream", [&](const httplib::Request&, httplib::Response& res) {
    auto next = std::make_shared<std::size_t>(events->size());
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider("text/event-stream", [events, next](std::size_t, httplib::DataSink& sink) {
      if (*next == 0 && !sink.write(": open\n\n", 8)) return false;
      auto list = events->since(*next, std::chrono::milliseconds(500));
      // Every event that is there goes out in one write.
      std::string frames = list.empty() ? ": keep-alive\n\n" : "";
      for (const auto& e : list) frames += "data: " + e + "\n\n";
      *next += list.size();
      return sink.write(frames.data(), frames.size());
    });
  });

  server.Get("/__qm_bridge.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kBridge, "text/javascript; charset=utf-8");
  });
  server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/index.html"); });
  server.Get(R"(/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
    auto file = assets.read(req.path);
    if (!file) {
      res.status = 404;
      return;
    }
    std::string body = std::move(*file);
    if (req.path == "/index.html") {
      auto head = body.find("<head>");
      if (head != std::string::npos) body.insert(head + 6, "\n<script src=\"/__qm_bridge.js\"></script>");
    }
    std::string type(qm::EmbeddedAssetTable::content_type(req.path));
    if (type.starts_with("text/")) type += "; charset=utf-8";
    res.set_content(body, type.c_str());
  });

  int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) return usage("cannot bind the port");
  std::printf("PORT %d\n", bound);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
