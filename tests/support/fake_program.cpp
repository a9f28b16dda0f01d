#include "support/fake_program.hpp"

#include "support/test_env.hpp"

#include <sstream>
#include <thread>

namespace qm::test {

namespace fs = std::filesystem;

namespace {

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

void install_recording_program(const fs::path& dir, const std::string& name, const fs::path& record) {
  const fs::path script = dir / name;
  spit(script, "#!/bin/sh\n"
               "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; printf '%s\\n' --end--; } >> " +
                   shell_quote(record.string()) + "\n");
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

std::vector<std::vector<std::string>> recorded_calls(const fs::path& record) {
  std::vector<std::vector<std::string>> calls;
  auto content = slurp(record);
  if (!content) return calls;
  std::istringstream in(*content);
  std::vector<std::string> current;
  for (std::string line; std::getline(in, line);) {
    if (line == "--end--") {
      calls.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(line);
    }
  }
  return calls;
}

std::vector<std::vector<std::string>> wait_for_calls(const fs::path& record, std::size_t count,
                                                     std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto calls = recorded_calls(record);
    if (calls.size() >= count || std::chrono::steady_clock::now() >= until) return calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace qm::test
