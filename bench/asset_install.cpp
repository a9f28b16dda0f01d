// The asset stage against the loopback game services, each beside a standard tool doing the same
// work in the same run:
//   FreshInstall  a generated set of about 4,000 objects into an empty game folder, beside
//                 `curl --parallel --parallel-max 16` fetching the same addresses to the same files;
//   VerifyPass    re-hashing the complete set (verify on, nothing to fetch), beside `sha1sum` over
//                 the same files.
// The counter `ratio` is our time divided by the tool's (below 1: faster than the tool).
#include "mc/assets.hpp"
#include "mc/download.hpp"
#include "platform/process.hpp"
#include "support/fake_game_services.hpp"
#include "support/test_env.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kObjects = 4000;

struct Fixture {
  Fixture()
      : fake(qm::test::GameServicesOptions{.asset_count = kObjects, .min_asset_size = 256, .max_asset_size = 49152}),
        endpoints(fake.endpoints()),
        version(*qm::json::parse(fake.version_json().body)),
        client(*qm::mc::download_client()) {}
  qm::test::FakeGameServices fake;
  qm::Endpoints endpoints;
  qm::json::Json version;
  qm::http::Client client;
};

Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a tool and fails the benchmark when it does not end with status 0.
bool run_tool(benchmark::State& state, const qm::process::SpawnSpec& command) {
  auto out = qm::process::run_capture(command);
  if (!out || out->exit_code != 0) {
    state.SkipWithError((command.program + " failed: " + (out ? out->err : out.error())).c_str());
    return false;
  }
  return true;
}

void BM_FreshInstall(benchmark::State& state) {
  Fixture& f = fixture();
  double ours = 0, tool = 0;
  for (auto _ : state) {
    qm::test::TempDir ours_dir, curl_dir;
    auto start = Clock::now();
    auto r = qm::mc::ensure_asset_stage(nullptr, ours_dir.path(), f.version, false, false, f.client, f.endpoints);
    const double t = seconds_since(start);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    state.SetIterationTime(t);
    ours += t;

    // The same addresses to the same places, described in one curl configuration file.
    const fs::path config = curl_dir / "curl.cfg";
    {
      std::ofstream cfg(config);
      const auto& index = f.fake.asset_index();
      cfg << "url = \"" << f.fake.base() << index.url_path << "\"\noutput = \"" << (curl_dir / index.relative).string()
          << "\"\n";
      for (const auto& a : f.fake.assets()) {
        cfg << "url = \"" << f.fake.base() << a.url_path << "\"\noutput = \"" << (curl_dir / a.relative).string()
            << "\"\n";
      }
    }
    start = Clock::now();
    if (!run_tool(state, {.program = "curl",
                          .args = {"--parallel", "--parallel-max", "16", "--create-dirs", "--fail", "--silent",
                                   "--show-error", "--config", config.string()},
                          .cwd = std::nullopt})) {
      break;
    }
    tool += seconds_since(start);
  }
  state.counters["objects"] = static_cast<double>(kObjects);
  state.counters["ours_s"] = benchmark::Counter(ours, benchmark::Counter::kAvgIterations);
  state.counters["curl_s"] = benchmark::Counter(tool, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = tool > 0 ? ours / tool : 0;
}

void BM_VerifyPass(benchmark::State& state) {
  Fixture& f = fixture();
  qm::test::TempDir dir;
  auto installed = qm::mc::ensure_asset_stage(nullptr, dir.path(), f.version, false, false, f.client, f.endpoints);
  if (!installed) {
    state.SkipWithError(installed.error().c_str());
    return;
  }
  const fs::path index = dir / f.fake.asset_index().relative;
  std::vector<std::string> files;
  for (const auto& a : f.fake.assets()) files.push_back((dir / a.relative).string());

  double ours = 0, tool = 0;
  for (auto _ : state) {
    f.fake.server().clear_log();
    auto start = Clock::now();
    auto r = qm::mc::ensure_assets(nullptr, dir.path(), index, true, f.client, f.endpoints);
    const double t = seconds_since(start);
    if (!r || f.fake.asset_requests() != 0) {
      state.SkipWithError(r ? "the verify pass fetched objects" : r.error().c_str());
      break;
    }
    state.SetIterationTime(t);
    ours += t;

    start = Clock::now();
    if (!run_tool(state, {.program = "sha1sum", .args = files, .cwd = std::nullopt})) break;
    tool += seconds_since(start);
  }
  state.counters["objects"] = static_cast<double>(kObjects);
  state.counters["ours_s"] = benchmark::Counter(ours, benchmark::Counter::kAvgIterations);
  state.counters["sha1sum_s"] = benchmark::Counter(tool, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = tool > 0 ? ours / tool : 0;
}

BENCHMARK(BM_FreshInstall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VerifyPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  qm::test::clear_proxy_env();  // curl and the launcher alike must talk to the loopback fake directly
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
