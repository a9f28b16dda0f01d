// CommandDispatcher: matches a page call against the command names, decodes its arguments,
// runs the command on the calling thread or as a task, and answers the call exactly once.
#pragma once

#include "api/settings.hpp"
#include "mc/install_options.hpp"
#include "platform/endpoints.hpp"
#include "platform/json.hpp"
#include "platform/page_call.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace qm {

// A reply value already written as compact JSON.
struct JsonText {
  std::string text;
};
using CommandResult = std::expected<JsonText, std::string>;

CommandResult reply(const json::Json& value);
CommandResult reply(const json::OrderedJson& value);
CommandResult reply_null();
CommandResult reply_text(std::string_view text);

namespace detail {
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
CommandResult reply_value(const T& value) {
  if constexpr (std::is_same_v<T, json::Json> || std::is_same_v<T, json::OrderedJson>) {
    return reply(value);
  } else if constexpr (IsOptional<T>::value) {
    return value ? reply_value(*value) : reply_null();
  } else if constexpr (std::is_constructible_v<json::Json, const T&>) {
    return reply(json::Json(value));
  } else {
    return reply(to_json(value));
  }
}
}  // namespace detail

// A component's outcome as the reply: its failure text is the rejection. A value is written as
// JSON: nothing (no value, or an empty optional) as null, a JSON value as it is, a text, flag or
// list of texts as their JSON form, a record or list of records through its to_json.
template <typename T>
CommandResult reply_from(std::expected<T, std::string> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if constexpr (std::is_void_v<T>) {
    return reply_null();
  } else {
    return detail::reply_value(*outcome);
  }
}

// What a command sees of its call. The decoders give the full rejection text on failure:
// "invalid args `{key}` for command `{name}`: {inner}".
struct CommandContext {
  std::string_view name;
  const json::Json& args;
  bool bytes_payload = false;
  const Endpoints& endpoints;
  std::shared_ptr<EventSink> app;  // the application handle, for "launch-status"
  const mc::InstallOptions& install_options;  // the knobs of the install and launch steps

  std::expected<std::string, std::string> required_string(std::string_view key) const;
  std::expected<json::Json, std::string> required_value(std::string_view key) const;
  std::expected<api::LauncherSettings, std::string> required_settings(std::string_view key) const;
  std::expected<std::optional<std::string>, std::string> optional_string(std::string_view key) const;
  std::expected<std::optional<std::uint32_t>, std::string> optional_u32(std::string_view key) const;
};

enum class CommandKind { sync, async };

struct Command {
  std::string_view name;
  CommandKind kind;
  CommandResult (*run)(CommandContext&);
};

// The command table, in the order of the program's command list.
extern const std::span<const Command> kCommands;

// The command of the table with exactly this name (byte for byte), or nothing.
const Command* find_command(std::span<const Command> table, std::string_view name);
// The same in kCommands.
const Command* find_command(std::string_view name);

class CommandDispatcher {
 public:
  // The install options are the shipped defaults; tests shorten their waits.
  explicit CommandDispatcher(Endpoints endpoints = {}, mc::InstallOptions install_options = {});
  // True when the name is a command: the call is then answered (now, or later from its task).
  // False leaves the call unanswered for the shell.
  bool operator()(PageCall& call) const;

 private:
  std::shared_ptr<const Endpoints> endpoints_;
  std::shared_ptr<const mc::InstallOptions> install_options_;
};

}  // namespace qm
