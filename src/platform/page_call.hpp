// What the web-view shell hands to the command handler for one page call, and how events reach
// the page.
#pragma once

#include "platform/json.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qm {

// Sends an event to every listener of the page. May be called from any thread; a failure to
// deliver is dropped.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// Answers one page call. Exactly one of the two is called, once, from any thread.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(std::string json_text) = 0;  // the promise is fulfilled with this value
  virtual void reject(std::string error_text) = 0;  // the promise is rejected with this text
};

struct PageCall {
  std::string name;
  json::Json args = json::Json::object();
  bool bytes_payload = false;  // the call carried raw bytes instead of a JSON object
  std::unique_ptr<Responder> reply;
  std::shared_ptr<EventSink> app;  // the application handle of the calling window
};

// Takes a page call; false means the name is not a command, the call is left unanswered and the
// shell answers it with its own not-found text.
using PageCallHandler = std::function<bool(PageCall&)>;

// The shell's text for a name that no handler took.
inline std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace qm
