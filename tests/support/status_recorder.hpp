// An application handle for tests: records every event it is sent, in order, from any thread.
#pragma once

#include "platform/page_call.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace qm::test {

class StatusRecorder final : public EventSink {
 public:
  struct Event {
    std::string name;     // "launch-status"
    std::string payload;  // the JSON text as sent
    int progress = -1;    // the payload's `progress`, -1 when it has none
    std::string step{};   // the payload's `step`
  };

  void emit(std::string_view event, std::string payload_json) override;

  std::vector<Event> events() const;
  // The percents in the order sent.
  std::vector<int> percents() const;
  // The step texts in the order sent.
  std::vector<std::string> steps() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace qm::test
