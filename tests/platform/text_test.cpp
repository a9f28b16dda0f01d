#include "platform/text.hpp"

#include <gtest/gtest.h>

namespace qm::text {
namespace {

TEST(TextFormat, FillsPlaceholdersInOrder) {
  EXPECT_EQ(format("HTTP {} при скачивании {}", "404 Not Found", "http://x/y"),
            "HTTP 404 Not Found при скачивании http://x/y");
  EXPECT_EQ(format("{}/{}", 20, 45u), "20/45");
  EXPECT_EQ(format("no args {}"), "no args {}");
}

TEST(TextBlank, UsesUnicodeWhiteSpace) {
  struct Case {
    const char* in;
    const char* trimmed;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\r\n abc \n", "abc"},
      {"\u00a0\u3000nick\u2028", "nick"},   // no-break space, ideographic space, line separator
      {"\u200bnick", "\u200bnick"},          // zero-width space is not white space
      {"a b", "a b"},
      {"\xff  ", "\xff"},                    // an invalid byte is kept, blanks after it trimmed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.trimmed) << c.in;
    EXPECT_EQ(is_blank(c.in), std::string_view(c.trimmed).empty()) << c.in;
  }
}

TEST(TextLower, FullUnicodeMapping) {
  EXPECT_EQ(to_lower("QuillMarrow-1.1.4.JAR"), "quillmarrow-1.1.4.jar");
  EXPECT_EQ(to_lower("ПРИВЕТ"), "привет");
  EXPECT_EQ(to_lower("\u0130"), "i\u0307");  // capital I with dot: two code points
  EXPECT_EQ(to_lower("ΣΑΣ"), "σας");           // final sigma
  EXPECT_EQ(to_lower("ABCDEF0123"), "abcdef0123");
}

TEST(TextLossy, ReplacesEachMaximalIllFormedPart) {
  EXPECT_EQ(lossy_utf8("ok"), "ok");
  EXPECT_EQ(lossy_utf8("a\xffz"), "a\uFFFDz");
  EXPECT_EQ(lossy_utf8("\xe2\x82"), "\uFFFD");             // truncated sequence: one replacement
  EXPECT_EQ(lossy_utf8("\xc0\xaf"), "\uFFFD\uFFFD");       // overlong: each byte
  EXPECT_EQ(lossy_utf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // surrogate
  EXPECT_EQ(path_text(std::filesystem::path("/tmp/\xff.png")), "/tmp/\uFFFD.png");
  EXPECT_TRUE(is_valid_utf8("Привет"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));
}

TEST(TextUtf8Char, LengthFromTheLeadByteCodePointWhenWellFormed) {
  struct Case {
    std::string_view text;
    std::size_t at;
    Utf8Char expected;
  } cases[] = {
      {"a", 0, {1, U'a'}},
      {"\u00e9", 0, {2, U'\u00e9'}},
      {"\u3000", 0, {3, U'\u3000'}},
      {"\U0001F600", 0, {4, U'\U0001F600'}},
      {"x\u00a7y", 1, {2, U'\u00a7'}},
      {"\u00e9", 1, {1, std::nullopt}},              // a continuation byte on its own
      {"\xff", 0, {1, std::nullopt}},
      {"\xc3", 0, {1, std::nullopt}},                // cut short at the end
      {"\xe3\x80" "a", 0, {1, std::nullopt}},      // cut short by the next character
      {"\xc0\x80", 0, {2, std::nullopt}},           // overlong
      {"\xed\xa0\x80", 0, {3, std::nullopt}},       // surrogate
      {"\xf5\x80\x80\x80", 0, {4, std::nullopt}},   // past U+10FFFF
  };
  for (const auto& c : cases) {
    const Utf8Char got = utf8_char_at(c.text, c.at);
    EXPECT_EQ(got.length, c.expected.length) << lossy_utf8(c.text) << " at " << c.at;
    EXPECT_EQ(got.code_point, c.expected.code_point) << lossy_utf8(c.text) << " at " << c.at;
  }
}

TEST(TextHex, LowerCaseAndDigitsOnly) {
  EXPECT_EQ(hex_lower(std::string("\x00\xab\xff", 3)), "00abff");
  EXPECT_TRUE(is_hex("00ABff"));
  EXPECT_FALSE(is_hex(""));
  EXPECT_FALSE(is_hex("ab/cd"));
  EXPECT_FALSE(is_hex("../x"));
}

}  // namespace
}  // namespace qm::text
