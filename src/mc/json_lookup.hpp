// Looking keys up in descriptions from the network: a key holding a text counts only when its value
// is a JSON text; looking a key up in a missing value, a list or a scalar gives nothing.
#pragma once

#include "platform/json.hpp"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace qm::mc {

// The member `key` of an object, or nothing.
inline const json::Json* member(const json::Json* v, std::string_view key) {
  if (v == nullptr || !v->is_object()) return nullptr;
  auto it = v->find(std::string(key));
  return it == v->end() ? nullptr : &*it;
}

// The value at a chain of keys, or nothing.
inline const json::Json* value_at(const json::Json& v, std::initializer_list<std::string_view> keys) {
  const json::Json* at = &v;
  for (auto key : keys) at = member(at, key);
  return at;
}

// The text at a chain of keys, or nothing when a step is missing or the value is not a text.
inline std::optional<std::string> text_at(const json::Json& v, std::initializer_list<std::string_view> keys) {
  const json::Json* at = value_at(v, keys);
  if (at == nullptr || !at->is_string()) return std::nullopt;
  return at->get<std::string>();
}

}  // namespace qm::mc
