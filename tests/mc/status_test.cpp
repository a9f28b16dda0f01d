// The "launch-status" payload and the asset-object progress table.
#include "mc/status.hpp"

#include "support/status_recorder.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qm::mc {
namespace {

TEST(LaunchStatus, PayloadHasProgressThenStep) {
  EXPECT_EQ(status_payload("Проверка Java 21...", 8), R"({"progress":8,"step":"Проверка Java 21..."})");
  EXPECT_EQ(status_payload("a \"quoted\" step", 100), R"({"progress":100,"step":"a \"quoted\" step"})");
}

TEST(LaunchStatus, EmitSendsOneEventPerCall) {
  auto sink = std::make_shared<test::StatusRecorder>();
  emit_status(sink, kStepCheckJava, 8);
  emit_status(sink, kStepCheckJava, 8);
  ASSERT_EQ(sink->events().size(), 2u);
  EXPECT_EQ(sink->events()[0].name, "launch-status");
  EXPECT_EQ(sink->events()[0].payload, R"({"progress":8,"step":"Проверка Java 21..."})");
}

TEST(LaunchStatus, AFailedSendIsIgnored) {
  struct Broken final : EventSink {
    void emit(std::string_view, std::string) override { throw std::runtime_error("page gone"); }
  };
  auto broken = std::make_shared<Broken>();
  EXPECT_NO_THROW(emit_status(broken, kStepLaunching, 100));
  EXPECT_NO_THROW(emit_status(std::shared_ptr<EventSink>(), kStepLaunching, 100));
}

// The asset steps that a run over N objects sends, as (done, percent) pairs.
std::vector<std::pair<std::uint64_t, int>> asset_steps(std::uint64_t n) {
  std::vector<std::pair<std::uint64_t, int>> out;
  for (std::uint64_t d = 1; d <= n; ++d) {
    if (asset_step_reported(d, n)) out.emplace_back(d, asset_step_percent(d, n));
  }
  return out;
}

TEST(LaunchStatus, AssetProgressTable) {
  using Steps = std::vector<std::pair<std::uint64_t, int>>;
  EXPECT_EQ(asset_steps(1), (Steps{{1, 88}}));
  EXPECT_EQ(asset_steps(45), (Steps{{20, 76}, {40, 85}, {45, 88}}));
  EXPECT_EQ(asset_steps(100), (Steps{{20, 72}, {40, 76}, {60, 80}, {80, 84}, {100, 88}}));
  EXPECT_EQ(asset_steps(20), (Steps{{20, 88}}));
  EXPECT_EQ(asset_step_percent(0, 0), 68);
  EXPECT_EQ(asset_step_percent(20, 4000), 68);  // long lists start at 68
  EXPECT_EQ(asset_step_percent(5000, 10), 88);   // never above 88
}

}  // namespace
}  // namespace qm::mc
