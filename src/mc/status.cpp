#include "mc/status.hpp"

#include "platform/json.hpp"

#include <algorithm>

namespace qm::mc {

std::string status_payload(std::string_view step, std::uint8_t progress) {
  json::Json payload = json::Json::object();
  payload["step"] = std::string(step);
  payload["progress"] = progress;
  return json::compact(payload);
}

void emit_status(EventSink* app, std::string_view step, std::uint8_t progress) {
  if (app == nullptr) return;
  try {
    app->emit(kLaunchStatusEvent, status_payload(step, progress));
  } catch (...) {
    // The page may be gone; the work goes on.
  }
}

void emit_status(const std::shared_ptr<EventSink>& app, std::string_view step, std::uint8_t progress) {
  emit_status(app.get(), step, progress);
}

bool asset_step_reported(std::uint64_t done, std::uint64_t total) { return done % 20 == 0 || done == total; }

std::uint8_t asset_step_percent(std::uint64_t done, std::uint64_t total) {
  const std::uint64_t pct = 68 + done * 20 / std::max<std::uint64_t>(total, 1);
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(pct, 88));
}

}  // namespace qm::mc
