#include "platform/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::json {
namespace {

TEST(JsonOutput, EscapesOnlyWhatMustBeEscaped) {
  Json v = Json::object();
  v["t"] = std::string("a\"b\\c/d\b\f\n\r\t\x01\x1f\x7f Привет");
  EXPECT_EQ(compact(v), "{\"t\":\"a\\\"b\\\\c/d\\b\\f\\n\\r\\t\\u0001\\u001f\x7f Привет\"}");
}

TEST(JsonOutput, PrettyFormHasTwoBlankIndentAndNoFinalLineFeed) {
  OrderedJson o = OrderedJson::object();
  o["b"] = 1;
  o["a"] = OrderedJson::array({"x", "y"});
  o["c"] = OrderedJson::array();
  EXPECT_EQ(pretty(o), "{\n  \"b\": 1,\n  \"a\": [\n    \"x\",\n    \"y\"\n  ],\n  \"c\": []\n}");
  EXPECT_EQ(compact(o), "{\"b\":1,\"a\":[\"x\",\"y\"],\"c\":[]}");
}

TEST(JsonOutput, DynamicObjectsComeOutInByteOrder) {
  auto v = parse(R"({"news":[],"mcVersion":"1.21.11","Zed":1})");
  ASSERT_TRUE(v);
  EXPECT_EQ(compact(*v), R"({"Zed":1,"mcVersion":"1.21.11","news":[]})");
}

TEST(JsonOutput, InvalidUtf8InTextBecomesReplacementCharacter) {
  Json v = std::string("a\xff" "b");
  EXPECT_EQ(compact(v), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(JsonParse, AcceptsOneValueWithJsonWhiteSpaceAround) {
  auto v = parse(" \t\r\n{\"a\":1}\n ");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["a"], 1);
}

TEST(JsonParse, RejectsMalformedDocuments) {
  const char* cases[] = {
      "\xEF\xBB\xBF{}",  // byte-order mark
      "{} {}",           // a second value
      "{}x",             // stray text
      "",                // nothing
      "{\"a\":\"\xff\"}",  // ill-formed UTF-8 in a text
      "\x0c{}",          // form feed is not JSON white space
  };
  for (const char* c : cases) EXPECT_FALSE(parse(c)) << c;
}

TEST(JsonParse, TextAfterANulByteIsStrayText) {
  using namespace std::string_literals;
  for (const std::string& c : {"{\"a\":1}\0garbage"s, "5\0"s, "{}\n \0\0\0"s, "\0{}"s, "\"a\0b\""s}) {
    auto r = parse_document(c);
    EXPECT_FALSE(r) << c;
  }
  // The message names the place of the NUL, as the reader does for other stray text.
  EXPECT_EQ(parse("[1,\n2] \0x"s).error(),
            "parse error at line 2, column 4: syntax error while parsing value - unexpected NUL byte; expected end of "
            "input");
}

TEST(JsonParse, CapsNestingDepth) {
  std::string deep(300, '[');
  deep += std::string(300, ']');
  auto r = parse(deep, 256);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("recursion limit"), std::string::npos);
  EXPECT_TRUE(parse(deep, 300));
}

TEST(JsonParse, EventsFollowTheSameRulesAsTheValue) {
  using namespace std::string_literals;
  // Counts the events; every text that parse() refuses is refused with the same words.
  struct Counter final : Json::json_sax_t {
    int events = 0;
    bool null() override { return ++events > 0; }
    bool boolean(bool) override { return ++events > 0; }
    bool number_integer(number_integer_t) override { return ++events > 0; }
    bool number_unsigned(number_unsigned_t) override { return ++events > 0; }
    bool number_float(number_float_t, const string_t&) override { return ++events > 0; }
    bool string(string_t&) override { return ++events > 0; }
    bool binary(binary_t&) override { return ++events > 0; }
    bool start_object(std::size_t) override { return ++events > 0; }
    bool key(string_t&) override { return ++events > 0; }
    bool end_object() override { return ++events > 0; }
    bool start_array(std::size_t) override { return ++events > 0; }
    bool end_array() override { return ++events > 0; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
  };
  for (const std::string& bad : {"\xEF\xBB\xBF{}"s, "{} {}"s, "{\"a\":\"\xff\"}"s, "[1,\n2] \0x"s, "{not json"s,
                                 std::string(300, '[') + std::string(300, ']')}) {
    Counter c;
    auto r = parse_events(bad, c);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), parse(bad).error());
  }
  Counter c;
  ASSERT_TRUE(parse_events(R"({"a":[1,-2,3.5,"x",true,null],"b":{}})", c));
  EXPECT_EQ(c.events, 14);
}

// Writes down every event a reader is sent, in order.
struct EventLog final : Json::json_sax_t {
  std::vector<std::string> events;
  bool put(std::string e) {
    events.push_back(std::move(e));
    return true;
  }
  bool null() override { return put("null"); }
  bool boolean(bool v) override { return put(v ? "true" : "false"); }
  bool number_integer(number_integer_t v) override { return put("int " + std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put("uint " + std::to_string(v)); }
  bool number_float(number_float_t v, const string_t& s) override { return put("float " + s + " " + std::to_string(v)); }
  bool string(string_t& v) override { return put("string " + v); }
  bool binary(binary_t&) override { return put("binary"); }
  bool start_object(std::size_t n) override { return put("{ " + std::to_string(n)); }
  bool key(string_t& k) override { return put("key " + k); }
  bool end_object() override { return put("}"); }
  bool start_array(std::size_t n) override { return put("[ " + std::to_string(n)); }
  bool end_array() override { return put("]"); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// Plain documents are read by a quicker path than the rest; whichever path reads a text, the reader
// gets exactly the events, and the text exactly the verdict, of the general parser.
// (A NUL after the value, which the general parser takes for the end, is refused above.)
TEST(JsonParse, EveryTextGetsTheGeneralParsersEventsAndVerdict) {
  using namespace std::string_literals;
  const std::vector<std::string> texts = {
      // plain
      R"({"objects":{"icons/a.png":{"hash":"0a1b","size":123},"c":{"hash":"ff","size":0}}})",
      " \t\r\n[ [] , {} , true,false ,null, 1234567890123456789, 0 ] \n",
      R"({"a":1,"a":{"a":[]}})",
      R"("just a string")",
      "7",
      R"({"":""})",
      // valid, but not plain
      "18446744073709551615",
      "123456789012345678901234",
      R"({"a":"\u0041\n\/"})",
      "-1",
      "[1.5, 2e3, 0.0, 1E2]",
      "{\"ключ\":\"значение\"}",
      // not valid
      "",
      " ",
      "01",
      "[1,]",
      R"({"a":1,})",
      R"({"a" 1})",
      "[1 2]",
      "truex",
      "[nul]",
      "[true",
      "{\"a\":\"x\ty\"}",
      "{} {}",
      "[1,\0]"s,
      "\"abc",
      R"({"a":1}})",
      "{\"a\":\"\xff\"}",
      "[01]",
      "[1.]",
      "{1:2}",
  };
  for (const std::string& text : texts) {
    EventLog expected;
    const bool valid = Json::sax_parse(text.begin(), text.end(), &expected, nlohmann::detail::input_format_t::json,
                                       /*strict=*/true, /*ignore_comments=*/false);
    EventLog got;
    auto r = parse_events(text, got);
    EXPECT_EQ(r.has_value(), valid) << text;
    EXPECT_EQ(got.events, expected.events) << text;
    if (!valid) {
      ASSERT_FALSE(r) << text;
      EXPECT_FALSE(r.error().empty()) << text;
    }
  }
}

TEST(JsonParse, NestingUpToTheLimitIsReadWhicheverPathReadsIt) {
  for (const std::string& inner : {std::string("1"), std::string("-1")}) {
    const std::string at_limit = std::string(256, '[') + inner + std::string(256, ']');
    const std::string past_limit = "[" + at_limit + "]";
    EXPECT_TRUE(parse(at_limit, 256)) << inner;
    auto r = parse(past_limit, 256);
    ASSERT_FALSE(r) << inner;
    EXPECT_EQ(r.error(), "recursion limit exceeded (more than 256 levels)");
  }
}

TEST(JsonParse, ReportsKeysTheTopLevelObjectRepeats) {
  auto d = parse_document(R"({"a":1,"b":{"c":1,"c":2},"a":3,"x":[{"a":1}]})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->top_level_duplicates, std::vector<std::string>{"a"});
  EXPECT_EQ(d->value["a"], 3);
}

struct NumberCase {
  const char* text;
  bool u64_ok;
  bool u32_ok;
  const char* message;  // start of the rejection text for u64
};

TEST(JsonTypedRead, UnsignedNumbersAreExact) {
  const NumberCase cases[] = {
      {"0", true, true, ""},
      {"4096", true, true, ""},
      {"4294967295", true, true, ""},
      {"4294967296", true, false, ""},
      {"18446744073709551615", true, false, ""},
      {"18446744073709551616", false, false, "invalid type: floating point"},
      {"-1", false, false, "invalid value: integer `-1`, expected u64"},
      {"-0", false, false, "invalid value: integer"},
      {"4096.0", false, false, "invalid type: floating point `4096.0`, expected u64"},
      {"1.5", false, false, "invalid type: floating point"},
      {"1e3", false, false, "invalid type: floating point"},
      {"\"4096\"", false, false, "invalid type: string \"4096\", expected u64"},
      {"null", false, false, "invalid type: null, expected u64"},
      {"true", false, false, "invalid type: boolean `true`, expected u64"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text;
    auto r64 = read_u64(*v);
    EXPECT_EQ(r64.has_value(), c.u64_ok) << c.text;
    if (!c.u64_ok) {
      EXPECT_TRUE(r64.error().starts_with(c.message)) << c.text << ": " << r64.error();
    }
    EXPECT_EQ(read_u32(*v).has_value(), c.u32_ok) << c.text;
  }
  EXPECT_EQ(read_u32(*parse("4294967296")).error(), "invalid value: integer `4294967296`, expected u32");
}

TEST(JsonTypedRead, TextsFlagsAndListsRefuseOtherKinds) {
  EXPECT_EQ(read_string(Json(nullptr)).error(), "invalid type: null, expected a string");
  EXPECT_EQ(read_string(Json(5)).error(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_bool(Json("true")).error(), "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(read_string_list(*parse(R"(["a",1])")).error(), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_string_list(Json::object()).error(), "invalid type: map, expected a sequence");
  EXPECT_EQ(*read_string_list(*parse(R"(["a","b"])")), (std::vector<std::string>{"a", "b"}));
}

TEST(JsonRecord, MapAndSequenceFormsWithAliasAndDuplicates) {
  std::string a, b;
  auto fields = [&] {
    return std::vector<RecordField>{
        {"a", "aa", [&](const Json& v) -> std::expected<void, std::string> {
           auto s = read_string(v);
           if (!s) return std::unexpected(s.error());
           a = *s;
           return {};
         }},
        {"b", "", [&](const Json& v) -> std::expected<void, std::string> {
           auto s = read_string(v);
           if (!s) return std::unexpected(s.error());
           b = *s;
           return {};
         }},
    };
  };
  auto f = fields();
  ASSERT_TRUE(read_record(*parse(R"({"aa":"x","B":"ignored","zz":null})"), "R", f));
  EXPECT_EQ(a, "x");
  EXPECT_EQ(b, "");
  ASSERT_TRUE(read_record(*parse(R"(["p","q"])"), "R", f));
  EXPECT_EQ(a + b, "pq");
  EXPECT_EQ(read_record(*parse(R"(["p","q","r"])"), "R", f).error(),
            "invalid length 3, expected struct R with 2 elements");
  EXPECT_EQ(read_record(*parse(R"({"a":"x","aa":"y"})"), "R", f).error(), "duplicate field `a`");
  EXPECT_EQ(read_record(Json(nullptr), "R", f).error(), "invalid type: null, expected struct R");
  auto doc = parse_document(R"({"b":"1","b":"2"})");
  EXPECT_EQ(read_record(doc->value, "R", f, doc->top_level_duplicates).error(), "duplicate field `b`");
  auto unknown_twice = parse_document(R"({"z":1,"z":2,"b":"ok"})");
  EXPECT_TRUE(read_record(unknown_twice->value, "R", f, unknown_twice->top_level_duplicates));
}

}  // namespace
}  // namespace qm::json
