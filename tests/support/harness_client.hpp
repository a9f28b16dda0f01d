// Starts the dispatch harness as a child process and calls commands through it.
#pragma once

#include "platform/endpoints.hpp"
#include "support/private_mounts.hpp"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qm::test {

struct HarnessOptions {
  // Remote base addresses by option name without dashes ("site-base", "catalogue-base", ...).
  std::map<std::string, std::string> bases;
  // Environment of the harness on top of the test's own (LOCALAPPDATA, APPDATA, PATH, ...).
  std::map<std::string, std::string> env;
  // The harness's current folder (a launcher started from another folder); none keeps the test's.
  std::optional<std::filesystem::path> cwd;
  // Places the harness cannot write (private_mounts.hpp; root only).
  MountPlan mounts{};
  // Every lock of the harness fails so ("ENOLCK", ...): a file system that does not lock.
  std::string lock_error{};
  // How long a Java may take to answer "-version"; none keeps the launcher's own time-out.
  std::optional<std::chrono::milliseconds> java_probe_timeout{};
};

struct InvokeResult {
  bool ok = false;
  nlohmann::json value;  // the reply value when ok
  std::string value_text;  // the same value as compact JSON with its keys in the order sent
  std::string error;     // the error text otherwise
};

// The harness options of every remote base address of `endpoints`.
std::map<std::string, std::string> harness_bases(const Endpoints& endpoints);

class Harness {
 public:
  explicit Harness(const HarnessOptions& options = {});
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  std::string base() const;  // "http://127.0.0.1:<port>"
  InvokeResult invoke(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object());
  // Every event sent so far, as {"event": name, "payload": value}.
  std::vector<nlohmann::json> events();
  // Ends the harness at once with SIGKILL, as a launcher that is killed or crashes (a pending
  // invoke then throws).
  void kill();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace qm::test
