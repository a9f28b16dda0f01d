#include "platform/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace qm::text {

void detail::append_arg(std::string& out, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  out.append(buf);
}

namespace {

// Decodes one code point at `i`; returns false on an ill-formed sequence.
bool next_cp(std::string_view s, std::size_t& i, char32_t& cp) {
  int32_t idx = static_cast<int32_t>(i);
  const auto len = static_cast<int32_t>(s.size());
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), idx, len, c);
  if (c < 0) return false;
  i = static_cast<std::size_t>(idx);
  cp = static_cast<char32_t>(c);
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  char32_t cp;
  while (i < s.size()) {
    if (!next_cp(s, i, cp)) return false;
  }
  return true;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    char32_t cp;
    if (!next_cp(s, j, cp) || !is_white_space(cp)) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  // Walk forward remembering where the last non-blank code point ended.
  std::size_t i = 0, keep = 0;
  while (i < s.size()) {
    std::size_t j = i;
    char32_t cp;
    if (!next_cp(s, j, cp)) {
      j = i + 1;
      keep = j;
    } else if (!is_white_space(cp)) {
      keep = j;
    }
    i = j;
  }
  return s.substr(0, keep);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string to_lower(std::string_view s) {
  if (s.empty()) return {};
  // Plain ASCII (hexadecimal digests, most file names) maps letter by letter.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::vector<UChar> src(s.size() + 1);
  int32_t src_len = 0;
  u_strFromUTF8WithSub(src.data(), static_cast<int32_t>(src.size()), &src_len, s.data(),
                       static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(s);
  std::vector<UChar> dst(static_cast<std::size_t>(src_len) * 3 + 8);
  status = U_ZERO_ERROR;
  int32_t dst_len = u_strToLower(dst.data(), static_cast<int32_t>(dst.size()), src.data(), src_len,
                                 "", &status);
  if (U_FAILURE(status)) return std::string(s);
  std::string out(static_cast<std::size_t>(dst_len) * 3 + 4, '\0');
  int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, dst.data(), dst_len,
              &status);
  if (U_FAILURE(status)) return std::string(s);
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    // U8_NEXT advances past the maximal ill-formed subpart, as the Unicode standard recommends.
    int32_t idx = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), idx, static_cast<int32_t>(s.size()), c);
    if (c < 0) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(s.substr(i, static_cast<std::size_t>(idx) - i));
    }
    i = static_cast<std::size_t>(idx);
  }
  return out;
}

std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

Utf8Char utf8_char_at(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  const std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 1;
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return {1, std::nullopt};
  }
  // The lead byte's length does not rule out overlong forms, surrogates or values past U+10FFFF.
  std::size_t end = i;
  char32_t cp;
  if (!next_cp(s.substr(0, i + length), end, cp)) return {length, std::nullopt};
  return {length, cp};
}

bool decode_utf8(std::string_view s, std::u32string& out) {
  std::size_t i = 0;
  char32_t cp;
  while (i < s.size()) {
    if (!next_cp(s, i, cp)) return false;
    out.push_back(cp);
  }
  return true;
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

bool is_hex(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!ok) return false;
  }
  return true;
}

}  // namespace qm::text
