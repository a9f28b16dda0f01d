#include "support/status_recorder.hpp"

#include "platform/json.hpp"

namespace qm::test {

void StatusRecorder::emit(std::string_view event, std::string payload_json) {
  Event e{.name = std::string(event), .payload = payload_json};
  if (auto v = json::parse(payload_json); v && v->is_object()) {
    if (auto p = v->find("progress"); p != v->end() && p->is_number_unsigned()) e.progress = p->get<int>();
    if (auto s = v->find("step"); s != v->end() && s->is_string()) e.step = s->get<std::string>();
  }
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(e));
}

std::vector<StatusRecorder::Event> StatusRecorder::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<int> StatusRecorder::percents() const {
  std::vector<int> out;
  for (const auto& e : events()) out.push_back(e.progress);
  return out;
}

std::vector<std::string> StatusRecorder::steps() const {
  std::vector<std::string> out;
  for (const auto& e : events()) out.push_back(e.step);
  return out;
}

void StatusRecorder::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace qm::test
