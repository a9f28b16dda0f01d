// Text helpers shared by every module: message formatting, Unicode blank/trim, full lower-casing
// and the lossy text form of paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace qm::text {

namespace detail {
inline void append_arg(std::string& out, std::string_view v) { out.append(v); }
inline void append_arg(std::string& out, const std::string& v) { out.append(v); }
inline void append_arg(std::string& out, const char* v) { out.append(v); }
inline void append_arg(std::string& out, char v) { out.push_back(v); }
template <typename T>
  requires std::is_integral_v<T>
void append_arg(std::string& out, T v) {
  out.append(std::to_string(v));
}
void append_arg(std::string& out, double v);
}  // namespace detail

// Replaces each "{}" in `pattern`, left to right, with the next argument. Surplus placeholders stay.
template <typename... Args>
std::string format(std::string_view pattern, const Args&... args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  std::size_t pos = 0;
  [[maybe_unused]] auto one = [&](const auto& arg) {
    auto at = pattern.find("{}", pos);
    if (at == std::string_view::npos) return;
    out.append(pattern.substr(pos, at - pos));
    detail::append_arg(out, arg);
    pos = at + 2;
  };
  (one(args), ...);
  out.append(pattern.substr(pos));
  return out;
}

// True when `s` is valid UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Unicode White_Space trimming (UTF-8 in, UTF-8 out). Invalid UTF-8 bytes are never trimmed.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Empty or made only of White_Space characters.
bool is_blank(std::string_view s);
bool is_white_space(char32_t c);

// Full Unicode lower-case mapping (root locale, no language rules), UTF-8 in and out.
std::string to_lower(std::string_view s);

// Replaces every ill-formed sequence by U+FFFD (one per maximal subpart).
std::string lossy_utf8(std::string_view bytes);
// The text of a path: its bytes as lossy UTF-8.
std::string path_text(const std::filesystem::path& p);

// One character of UTF-8 text: its byte length and, when those bytes are well-formed, its code
// point. The length is what the lead byte announces when that many continuation bytes follow it,
// else 1: a stray byte counts as a character of its own.
struct Utf8Char {
  std::size_t length = 1;
  std::optional<char32_t> code_point;

  bool operator==(const Utf8Char&) const = default;
};
// The character that starts at byte `i` (below s.size()).
Utf8Char utf8_char_at(std::string_view s, std::size_t i);

// Decodes UTF-8 into code points; stops at the first invalid sequence (returns false then).
bool decode_utf8(std::string_view s, std::u32string& out);
void append_utf8(std::string& out, char32_t c);

// Lower-case hexadecimal of raw bytes.
std::string hex_lower(std::string_view bytes);

// Whether `s` is non-empty and made only of the digits 0-9a-fA-F.
bool is_hex(std::string_view s);

}  // namespace qm::text
