// Temporary folders and environment isolation for tests.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace qm::test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets or unsets variables for its lifetime, then puts the old values back.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

// One test's own world: LOCALAPPDATA, APPDATA and HOME in a temporary folder (created), and a
// bin folder first on PATH for fake programs. Proxy variables are cleared by the test main.
class IsolatedEnv {
 public:
  IsolatedEnv();
  std::filesystem::path root() const { return dir_.path(); }
  std::filesystem::path local_app_data() const { return dir_.path() / "local"; }
  std::filesystem::path app_data() const { return dir_.path() / "roaming"; }
  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::filesystem::path bin() const { return dir_.path() / "bin"; }
  // The launcher data folder and the default game folder under this environment.
  std::filesystem::path data_dir() const { return local_app_data() / "QuillMarrowLauncher"; }
  std::filesystem::path game_dir() const { return app_data() / ".minecraft"; }
  ScopedEnv& env() { return env_; }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

// Reads a whole file; an empty optional when it cannot be read.
std::optional<std::string> slurp(const std::filesystem::path& p);
// Writes a whole file, creating its folder.
void spit(const std::filesystem::path& p, const std::string& content);

// A forked child of a process with several threads may find a lock of theirs held for good (the
// sanitizers' allocator takes no care of a fork): a test forks a child that runs the launcher's code
// only while the test is its process's one thread. False, with the reason on standard error, when
// other threads run.
bool alone_in_process(const char* forking);

// Runs `body` in a child process whose files cannot grow past `limit_bytes`: a write beyond fails
// with EFBIG, as on a full disk. Gives the child's exit code (`body`'s result), or -1 when it did
// not exit normally or
// other threads ran (see `alone_in_process`).
int run_with_file_size_limit(std::size_t limit_bytes, const std::function<int()>& body);

// A Unix socket bound at `path` (its folder must exist), as a program that listens there leaves it:
// the descriptor, to be closed by the caller; -1 when it cannot be made.
int bind_unix_socket(const std::filesystem::path& path);

// The text quoted for a POSIX shell script: 'text', with each ' written '\''.
std::string shell_quote(const std::string& s);

// Removes the proxy variables (libcurl would send even loopback traffic through a proxy).
void clear_proxy_env();

}  // namespace qm::test
