// A fake `java` for tests: a small shell script that answers "-version" with a chosen text and, when
// started any other way (as the game), records its arguments and working folder and ends at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::test {

struct FakeJavaOptions {
  // What "-version" prints (a line feed is added), on standard error like a real Java.
  std::string version_text = "openjdk version \"21.0.5\" 2024-10-15 LTS";
  bool version_on_stdout = false;
  int version_exit_code = 0;
  // Before it answers "-version": waits until a file exists at `version_gate` (when not empty), then
  // for `version_delay`. A Java that never answers: a delay far past any probe's time-out.
  std::filesystem::path version_gate{};
  std::chrono::milliseconds version_delay{0};
  // After it answers "-version", leaves a process behind that holds both outputs open this long
  // (a helper that a wrapper script starts), and ends at once.
  std::chrono::milliseconds version_helper_holds_output{0};
  // When started as the game, do what a JVM does before the main class runs, in the folder it was
  // started in: every "-cp" entry (split at `classpath_separator`) must exist, every folder of
  // "-Djava.library.path" must be one, and the main class's file ("a/b/C.class") must be in a
  // classpath folder or named in a classpath jar (a zip keeps its entry names unpacked). Otherwise
  // it prints "Error: Could not find or load main class {main}" and exits with 1. The verdict is
  // recorded with the run either way ("started", or what was missing).
  bool check_launch = false;
  char classpath_separator = ':';
};

// The script's text. It records into `record_dir` (an absolute folder that must exist when the
// script runs); with an empty `record_dir` it records nothing.
std::string fake_java_script(const std::filesystem::path& record_dir, const FakeJavaOptions& options = {});

class FakeJava {
 public:
  // Writes the script, executable, at `program` (creating its folder) and records into
  // `record_dir` (default: the program's path followed by ".record").
  explicit FakeJava(std::filesystem::path program, FakeJavaOptions options = {},
                    std::optional<std::filesystem::path> record_dir = std::nullopt);

  const std::filesystem::path& program() const { return program_; }
  const std::filesystem::path& record_dir() const { return record_dir_; }

  // How many times it was run with the one argument "-version".
  std::size_t probe_count() const;

  struct Run {
    std::vector<std::string> args;  // the arguments after the program name
    std::filesystem::path cwd;      // the working folder (physical path)
    std::string verdict;            // with check_launch: "started", or what the JVM would miss
  };
  // Every other run, in the order they finished.
  std::vector<Run> runs() const;
  // Polls until at least `n` runs are recorded (the game is started without waiting for it).
  bool wait_for_runs(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  std::filesystem::path program_;
  std::filesystem::path record_dir_;
};

class IsolatedEnv;
// Leaves only the environment's own bin folder on PATH. IsolatedEnv keeps the machine's PATH behind
// that folder, where the machine's own `java` could be found; every test that lets the launcher look
// for Java calls this first (the fake scripts need nothing from PATH).
void hide_machine_java(IsolatedEnv& env);

// Reads the runs recorded in a folder that a fake_java_script() records into.
std::vector<FakeJava::Run> fake_java_runs(const std::filesystem::path& record_dir);

}  // namespace qm::test
