#include "support/zip_writers.hpp"

#include "platform/process.hpp"
#include "support/test_env.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

namespace qm::test {

namespace fs = std::filesystem;

namespace {

// `files` written below `root`.
void write_tree(const fs::path& root, const JarFiles& files) {
  for (const auto& [name, bytes] : files) spit(root / name, bytes);
}

// Runs a program to completion; its failure names the program, the exit code and its output.
std::expected<void, std::string> run(const std::string& program, const std::vector<std::string>& args,
                                     const fs::path& cwd) {
  auto r = process::run_capture({.program = program, .args = args, .cwd = cwd});
  if (!r) return std::unexpected(program + ": " + r.error());
  if (r->exit_code != 0) {
    return std::unexpected(program + " exited with " + std::to_string(r->exit_code) + ": " + r->err + r->out);
  }
  return {};
}

// The jar's bytes, made by `make` once per distinct key.
std::expected<std::string, std::string> made_once(
    const std::string& key, const std::function<std::expected<std::string, std::string>()>& make) {
  static std::mutex mutex;
  static std::map<std::string, std::string> made;
  std::lock_guard lock(mutex);
  if (auto it = made.find(key); it != made.end()) return it->second;
  auto bytes = make();
  if (bytes) made.emplace(key, *bytes);
  return bytes;
}

std::string key_of(const char* writer, const JarFiles& files, std::size_t filler) {
  std::string key = std::string(writer) + "\n" + std::to_string(filler);
  for (const auto& [name, bytes] : files) key += "\n" + std::to_string(name.size()) + ":" + name + bytes;
  return key;
}

constexpr const char* kPythonWriter = R"(import os, sys, zipfile
out, root, filler = sys.argv[1], sys.argv[2], int(sys.argv[3])
names = []
for folder, _, files in os.walk(root):
    names += [os.path.relpath(os.path.join(folder, f), root) for f in files]
with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
    for name in sorted(names):
        z.write(os.path.join(root, name), name)
    for i in range(filler):
        z.writestr(zipfile.ZipInfo("filler/%06d" % i, (1980, 1, 1, 0, 0, 0)), b"")
)";

}  // namespace

std::expected<std::string, std::string> python_zipfile_jar(const JarFiles& files, std::size_t filler) {
  return made_once(key_of("python", files, filler), [&]() -> std::expected<std::string, std::string> {
    TempDir dir;
    write_tree(dir / "files", files);
    fs::create_directories(dir / "files");
    spit(dir / "write_jar.py", kPythonWriter);
    if (auto r = run("/usr/bin/python3", {"write_jar.py", "out.jar", "files", std::to_string(filler)}, dir.path());
        !r) {
      return std::unexpected(r.error());
    }
    auto bytes = slurp(dir / "out.jar");
    if (!bytes) return std::unexpected(std::string("python3 wrote no jar"));
    return *bytes;
  });
}

std::expected<std::string, std::string> info_zip_fz_jar(const JarFiles& files) {
  return made_once(key_of("info-zip", files, 0), [&]() -> std::expected<std::string, std::string> {
    TempDir dir;
    write_tree(dir / "files", files);
    fs::create_directories(dir / "files");
    if (auto r = run("/usr/bin/zip", {"-q", "-fz", "-r", (dir / "out.jar").string(), "."}, dir / "files"); !r) {
      return std::unexpected(r.error());
    }
    auto bytes = slurp(dir / "out.jar");
    if (!bytes) return std::unexpected(std::string("zip wrote no jar"));
    return *bytes;
  });
}

}  // namespace qm::test
