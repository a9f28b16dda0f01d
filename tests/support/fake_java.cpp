#include "support/fake_java.hpp"

#include "support/test_env.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace qm::test {

namespace fs = std::filesystem;

namespace {

// A pause as sleep(1) takes it: seconds with three decimals.
std::string seconds_text(std::chrono::milliseconds d) {
  const auto ms = d.count();
  std::string fraction = std::to_string(ms % 1000);
  return std::to_string(ms / 1000) + "." + std::string(3 - fraction.size(), '0') + fraction;
}

}  // namespace

std::string fake_java_script(const fs::path& record_dir, const FakeJavaOptions& options) {
  std::ostringstream s;
  s << "#!/bin/sh\n";
  s << "rec=" << shell_quote(record_dir.string()) << "\n";
  s << "if [ \"$#\" -eq 1 ] && [ \"$1\" = \"-version\" ]; then\n";
  s << "  [ -n \"$rec\" ] && echo probe >> \"$rec/probes.log\"\n";
  if (!options.version_gate.empty()) {
    s << "  while [ ! -e " << shell_quote(options.version_gate.string()) << " ]; do /bin/sleep 0.02; done\n";
  }
  if (options.version_delay.count() > 0) s << "  /bin/sleep " << seconds_text(options.version_delay) << "\n";
  s << "  printf '%s\\n' " << shell_quote(options.version_text) << (options.version_on_stdout ? "" : " >&2") << "\n";
  if (options.version_helper_holds_output.count() > 0) {
    s << "  /bin/sleep " << seconds_text(options.version_helper_holds_output) << " &\n";
  }
  s << "  exit " << options.version_exit_code << "\n";
  s << "fi\n";
  s << "[ -n \"$rec\" ] || exit 0\n";
  s << "id=$$\n";
  s << "printf '%s\\0' \"$@\" > \"$rec/run-$id.args\"\n";
  s << "pwd -P > \"$rec/run-$id.cwd\"\n";
  if (!options.check_launch) {
    s << "echo \"$id\" >> \"$rec/runs.log\"\n";
    s << "exit 0\n";
    return s.str();
  }
  // The JVM's own look at its command line: the options up to the main class. The tools of the look
  // come from the system's folders, whatever PATH the launcher was given.
  s << "PATH=/usr/bin:/bin\n";
  s << "cp=; main=; natives=; want_cp=0\n";
  s << "for a in \"$@\"; do\n";
  s << "  if [ \"$want_cp\" = 1 ]; then cp=$a; want_cp=0; continue; fi\n";
  s << "  case \"$a\" in\n";
  s << "    -cp|-classpath|--class-path) want_cp=1 ;;\n";
  s << "    -Djava.library.path=*) natives=${a#-Djava.library.path=} ;;\n";
  s << "    -*) ;;\n";
  s << "    *) main=$a; break ;;\n";
  s << "  esac\n";
  s << "done\n";
  s << "verdict=started\n";
  s << "class_file=$(printf '%s' \"$main\" | tr . /).class\n";
  s << "found=0\n";
  s << "set -f; old_ifs=$IFS; IFS=" << shell_quote(std::string(1, options.classpath_separator)) << "\n";
  s << "for e in $cp; do\n";
  s << "  if [ ! -e \"$e\" ]; then verdict=\"missing classpath entry: $e\"; break; fi\n";
  s << "  if [ -d \"$e\" ]; then [ -f \"$e/$class_file\" ] && found=1\n";
  s << "  elif grep -a -q -F \"$class_file\" \"$e\"; then found=1; fi\n";
  s << "done\n";
  s << "if [ \"$verdict\" = started ]; then\n";
  s << "  for d in $natives; do\n";
  s << "    if [ ! -d \"$d\" ]; then verdict=\"missing native folder: $d\"; break; fi\n";
  s << "  done\n";
  s << "fi\n";
  s << "IFS=$old_ifs; set +f\n";
  s << "if [ \"$verdict\" = started ] && [ \"$found\" = 0 ]; then verdict=\"main class not found: $main\"; fi\n";
  s << "printf '%s' \"$verdict\" > \"$rec/run-$id.verdict\"\n";
  s << "echo \"$id\" >> \"$rec/runs.log\"\n";
  s << "[ \"$verdict\" = started ] && exit 0\n";
  s << "echo \"Error: Could not find or load main class $main\" >&2\n";
  s << "exit 1\n";
  return s.str();
}

FakeJava::FakeJava(fs::path program, FakeJavaOptions options, std::optional<fs::path> record_dir)
    : program_(std::move(program)) {
  record_dir_ = record_dir ? *record_dir : fs::path(program_.string() + ".record");
  fs::create_directories(record_dir_);
  spit(program_, fake_java_script(fs::absolute(record_dir_), options));
  ::chmod(program_.c_str(), 0755);
}

std::size_t FakeJava::probe_count() const {
  std::ifstream in(record_dir_ / "probes.log");
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line == "probe" ? 1 : 0;
  return n;
}

std::vector<FakeJava::Run> fake_java_runs(const fs::path& record_dir) {
  std::vector<FakeJava::Run> out;
  std::ifstream log(record_dir / "runs.log");
  for (std::string id; std::getline(log, id);) {
    FakeJava::Run run;
    auto args = slurp(record_dir / ("run-" + id + ".args")).value_or("");
    std::size_t start = 0;
    while (start < args.size()) {
      auto end = args.find('\0', start);
      if (end == std::string::npos) end = args.size();
      run.args.push_back(args.substr(start, end - start));
      start = end + 1;
    }
    auto cwd = slurp(record_dir / ("run-" + id + ".cwd")).value_or("");
    while (!cwd.empty() && cwd.back() == '\n') cwd.pop_back();
    run.cwd = cwd;
    run.verdict = slurp(record_dir / ("run-" + id + ".verdict")).value_or("");
    out.push_back(std::move(run));
  }
  return out;
}

void hide_machine_java(IsolatedEnv& env) {
  env.env().set("PATH", env.bin().string());
  env.env().unset("JAVA_HOME");
}

std::vector<FakeJava::Run> FakeJava::runs() const { return fake_java_runs(record_dir_); }

bool FakeJava::wait_for_runs(std::size_t n, std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (runs().size() < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace qm::test
