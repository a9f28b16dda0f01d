#include "support/harness_client.hpp"

#include <httplib.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

extern char** environ;

namespace qm::test {

std::map<std::string, std::string> harness_bases(const Endpoints& e) {
  return {{"site-base", e.site_base},
          {"game-meta-base", e.game_meta_base},
          {"asset-base", e.asset_base},
          {"loader-meta-base", e.loader_meta_base},
          {"loader-maven-root", e.loader_maven_root},
          {"java-runtime-base", e.java_runtime_base},
          {"catalogue-base", e.catalogue_base},
          {"default-mod-url", e.default_mod_url}};
}

Harness::Harness(const HarnessOptions& options) {
  std::vector<std::string> args{QM_DISPATCH_HARNESS, "--port", "0"};
  for (const auto& [k, v] : options.bases) {
    args.push_back("--" + k);
    args.push_back(v);
  }
  for (const auto& [k, v] : options.env) {
    args.push_back("--env");
    args.push_back(k + "=" + v);
  }
  for (const auto& p : options.mounts.read_only) {
    args.push_back("--read-only");
    args.push_back(p.string());
  }
  for (const auto& p : options.mounts.mount_points) {
    args.push_back("--mount-point");
    args.push_back(p.string());
  }
  if (!options.lock_error.empty()) {
    args.push_back("--lock-error");
    args.push_back(options.lock_error);
  }
  if (options.java_probe_timeout) {
    args.push_back("--java-probe-timeout-ms");
    args.push_back(std::to_string(options.java_probe_timeout->count()));
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&fa, options.cwd->c_str());
  int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start the dispatch harness");
  }
  FILE* f = fdopen(out[0], "r");
  char line[64] = {0};
  if (f == nullptr || std::fgets(line, sizeof line, f) == nullptr || std::sscanf(line, "PORT %d", &port_) != 1) {
    if (f) std::fclose(f);
    throw std::runtime_error("the dispatch harness did not report its port");
  }
  std::fclose(f);
}

Harness::~Harness() { kill(); }

void Harness::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

std::string Harness::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

InvokeResult Harness::invoke(const std::string& cmd, const nlohmann::json& args) {
  httplib::Client client("127.0.0.1", port_);
  client.set_tcp_nodelay(true);
  client.set_read_timeout(600, 0);
  nlohmann::json body{{"cmd", cmd}, {"args", args}};
  auto res = client.Post("/invoke", body.dump(), "application/json");
  if (!res) throw std::runtime_error("the dispatch harness did not answer");
  auto reply = nlohmann::json::parse(res->body);
  InvokeResult r;
  r.ok = reply.value("ok", false);
  if (r.ok) {
    r.value = reply["value"];
    r.value_text = nlohmann::ordered_json::parse(res->body)["value"].dump();
  } else {
    r.error = reply.value("error", "");
  }
  return r;
}

std::vector<nlohmann::json> Harness::events() {
  httplib::Client client("127.0.0.1", port_);
  client.set_tcp_nodelay(true);
  auto res = client.Get("/events?since=0");
  if (!res) throw std::runtime_error("the dispatch harness did not answer");
  auto reply = nlohmann::json::parse(res->body);
  return reply["events"].get<std::vector<nlohmann::json>>();
}

}  // namespace qm::test
