#include "platform/folders.hpp"

#include "platform/text.hpp"

#include <cstdlib>

namespace qm::folders {

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  auto v = env_utf8(name);
  if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
  return std::filesystem::path(*v);
}

}  // namespace

std::optional<std::string> env_utf8(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  std::string s(v);
  if (!text::is_valid_utf8(s)) return std::nullopt;
  return s;
}

std::filesystem::path join_component(const std::filesystem::path& base, std::string_view name) {
  std::string s = base.native();
  if (!s.empty() && s.back() != '/') s.push_back('/');
  s.append(name);
  return std::filesystem::path(s);
}

std::optional<std::filesystem::path> local_data_root() {
  if (auto v = env_utf8("LOCALAPPDATA")) return std::filesystem::path(*v);
  if (auto x = absolute_env("XDG_DATA_HOME")) return x;
  if (auto h = absolute_env("HOME")) return *h / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> roaming_data_root() {
  if (auto v = env_utf8("APPDATA")) return std::filesystem::path(*v);
  if (auto h = absolute_env("HOME")) return h;
  return std::nullopt;
}

std::optional<std::filesystem::path> cache_root() {
  if (auto x = absolute_env("XDG_CACHE_HOME")) return x;
  if (auto h = absolute_env("HOME")) return *h / ".cache";
  return std::nullopt;
}

std::string user_name() {
  if (const char* u = std::getenv("USERNAME"); u != nullptr && *u != '\0') return u;
  if (const char* u = std::getenv("USER"); u != nullptr) return u;
  return {};
}

}  // namespace qm::folders
