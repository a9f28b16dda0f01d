// Fake programs for tests: small shell scripts put in a test's own bin folder (first on PATH) in
// place of the real programs, such as the desktop opener.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::test {

// Writes an executable `dir/name` that appends one record per call to `record`: its arguments,
// one per line, then a line "--end--". The record is complete once that line is there.
void install_recording_program(const std::filesystem::path& dir, const std::string& name,
                               const std::filesystem::path& record);

// The calls recorded so far, each as its list of arguments.
std::vector<std::vector<std::string>> recorded_calls(const std::filesystem::path& record);

// Waits until at least `count` calls are recorded (the fake runs on its own, not waited for);
// gives up after `limit` and returns what there is.
std::vector<std::vector<std::string>> wait_for_calls(const std::filesystem::path& record, std::size_t count,
                                                     std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace qm::test
