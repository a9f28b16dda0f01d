/*
 * Parses JSON by sending parse events to a reader, builds values from those events, and reads
 * typed fields out of them for error texts in a fixed style. parse_events puts a Guard in front of
 * every reader to hold the nesting limit and keep the error text. It tries the quick PlainReader
 * first, scanning the whole text before sending anything, and otherwise hands the text to
 * nlohmann's strict parser and then refuses any NUL byte. parse_document feeds a DomBuilder that
 * fills the value and records repeated top-level keys, which read_record later turns into
 * "duplicate field" errors.
 */
#include "platform/json.hpp"

#include "platform/text.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>

namespace qm::json {

namespace {

// With this handler, dumping a string that holds invalid UTF-8 replaces the bad bytes instead of
// throwing.
constexpr auto kReplace = nlohmann::detail::error_handler_t::replace;

// Builds the value like nlohmann's own DOM parser, with a record of keys that the top-level object
// repeats.
class DomBuilder final : public Json::json_sax_t {
 public:
  // The builder writes straight into the caller's value, so that value must outlive it.
  explicit DomBuilder(Json& root) : root_(root) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  // keys_ gets one set per open object, but only the root object's set is ever filled.
  bool start_object(std::size_t) override {
    open(Json::object());
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    // stack_ has size 1 only while the root object is the innermost open container. A failed
    // insert means the key came before, so {"a":1,"a":2} records "a", and place() then keeps 2.
    if (stack_.size() == 1 && !keys_.back().insert(k).second) duplicates_.insert(k);
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    open(Json::array());
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  // Sorted and each key once, because duplicates_ is a set.
  std::vector<std::string> duplicates() const { return {duplicates_.begin(), duplicates_.end()}; }

 private:
  // Returns where the value was stored, so open() can push it. The pointers on stack_ stay valid
  // because a container is only appended to while it is the innermost open one. In an object, a
  // repeated key overwrites the earlier value: the last one wins.
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Json& slot = parent[pending_key_];
    slot = std::move(v);
    return &slot;
  }
  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }
  void open(Json&& v) { stack_.push_back(place(std::move(v))); }

  Json& root_;
  std::vector<Json*> stack_;
  std::vector<std::set<std::string>> keys_;
  std::set<std::string> duplicates_;
  std::string pending_key_;
};

// Stands between the parser and a reader: holds the nesting limit and keeps the text of the first
// error, and hands every other event on.
class Guard final : public Json::json_sax_t {
 public:
  // Nesting deeper than max_depth fails on the opening bracket, before the reader sees it.
  Guard(Json::json_sax_t& reader, std::size_t max_depth) : reader_(reader), max_depth_(max_depth) {}

  bool null() override { return reader_.null(); }
  bool boolean(bool v) override { return reader_.boolean(v); }
  bool number_integer(number_integer_t v) override { return reader_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) override { return reader_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) override { return reader_.number_float(v, s); }
  bool string(string_t& v) override { return reader_.string(v); }
  bool binary(binary_t& v) override { return reader_.binary(v); }
  // deeper() runs first, so a refused level never reaches the reader and end_object is never
  // called for it.
  bool start_object(std::size_t n) override { return deeper() && reader_.start_object(n); }
  bool key(string_t& k) override { return reader_.key(k); }
  bool end_object() override {
    --depth_;
    return reader_.end_object();
  }
  bool start_array(std::size_t n) override { return deeper() && reader_.start_array(n); }
  bool end_array() override {
    --depth_;
    return reader_.end_array();
  }
  // Returning false stops the parser; the description is cut out later by error().
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  std::string error() const {
    // The limit takes precedence over any stored text, for example "recursion limit exceeded (more
    // than 3 levels)" for max_depth 3.
    if (depth_exceeded_) return text::format("recursion limit exceeded (more than {} levels)", max_depth_);
    // Drop the library's "[json.exception.parse_error.101] " tag; keep its description.
    auto at = error_.find("] ");
    return at == std::string::npos ? error_ : error_.substr(at + 2);
  }

 private:
  // depth_ counts open containers. With max_depth_ 2, "[[1]]" passes and the third bracket of
  // "[[[1]]]" is refused.
  bool deeper() {
    if (depth_ >= max_depth_) {
      depth_exceeded_ = true;
      return false;
    }
    ++depth_;
    return true;
  }

  Json::json_sax_t& reader_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  std::string error_;
  bool depth_exceeded_ = false;
};

// A quick reader for the plain JSON that most of the launcher's documents are: objects, arrays,
// ASCII strings without escapes, whole numbers from 0 up, true, false and null. The general reader
// keeps every byte of a token for its error texts and spends most of its time on that; this one
// only walks the text. scan() tells whether the whole text is plain and well formed without sending
// anything; only then does send() hand the reader exactly the events that the general reader would
// have sent. Anything else (an escape, a byte above 0x7F, a sign, a fraction, an exponent, a number
// past 19 digits, deeper nesting than allowed, any error) is left to the general reader, so texts
// and rejections stay its own.
class PlainReader {
 public:
  // Only a view is kept, so the text must outlive the reader.
  PlainReader(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

  bool scan() { return walk<false>(nullptr); }
  // Only after scan() said yes. False when the reader asked to stop.
  bool send(Json::json_sax_t& reader) { return walk<true>(&reader); }

 private:
  template <bool Send>
  bool walk(Json::json_sax_t* reader) {
    // Position and depth are reset so the same object can walk the text twice: once by scan(),
    // once by send().
    at_ = 0;
    depth_ = 0;
    skip_space();
    if (!value<Send>(reader)) return false;
    skip_space();
    // Anything after the value but whitespace makes the text not plain.
    return at_ == text_.size();
  }

  void skip_space() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      // These four bytes are JSON's only whitespace.
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++at_;
    }
  }

  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  // The bytes of a string after its opening quote, up to its closing one, which is passed over.
  std::optional<std::string_view> string_body() {
    const std::size_t start = at_;
    while (at_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[at_]);
      // The returned view excludes the closing quote, and the position moves past it.
      if (c == '"') return text_.substr(start, at_++ - start);
      // Unescaped control bytes are invalid JSON, and backslashes and non-ASCII bytes go to the
      // general reader. A string with no closing quote also yields nullopt.
      if (c == '\\' || c < 0x20 || c > 0x7F) return std::nullopt;
      ++at_;
    }
    return std::nullopt;
  }

  template <bool Send>
  bool value(Json::json_sax_t* reader) {
    // Running out of text where a value is due is not plain.
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '{') return object<Send>(reader);
    if (c == '[') return array<Send>(reader);
    if (c == '"') {
      ++at_;
      const auto body = string_body();
      if (!body) return false;
      if constexpr (Send) {
        std::string v(*body);
        return reader->string(v);
      }
      return true;
    }
    if (c >= '0' && c <= '9') return number<Send>(reader);
    // Only the prefix is matched, so "[truex]" takes "true" and then fails at the 'x', where
    // neither ']' nor ',' is found.
    for (const std::string_view word : {"true", "false", "null"}) {
      if (text_.substr(at_).starts_with(word)) {
        at_ += word.size();
        // The literal is sent only on the second walk; scan() just moves past it.
        if constexpr (Send) return word == "null" ? reader->null() : reader->boolean(word == "true");
        return true;
      }
    }
    return false;
  }

  template <bool Send>
  bool number(Json::json_sax_t* reader) {
    // A minus sign never gets here: value() sends only digits to this method, so negative numbers
    // fall to the general reader.
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    const std::size_t digits = at_ - start;
    // A leading zero, a fraction or an exponent, or a value that may not fit: the general reader's.
    if ((digits > 1 && text_[start] == '0') || digits > 19) return false;
    if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) return false;
    if constexpr (Send) {
      std::uint64_t v = 0;
      for (std::size_t i = start; i < at_; ++i) v = v * 10 + static_cast<std::uint64_t>(text_[i] - '0');
      return reader->number_unsigned(v);
    }
    return true;
  }

  template <bool Send>
  bool object(Json::json_sax_t* reader) {
    // Same limit as Guard: depth may reach max_depth_ but not pass it, so anything scan() accepts
    // never trips the guard on send().
    if (++depth_ > max_depth_) return false;
    ++at_;
    if constexpr (Send) {
      // The element count is unknown, as nlohmann's own parser reports it for JSON text.
      if (!reader->start_object(static_cast<std::size_t>(-1))) return false;
    }
    skip_space();
    if (!take('}')) {
      for (;;) {
        // Keys must be strings. A trailing comma, as in {"a":1,}, fails here and leaves the text
        // to the general reader and its error text.
        if (!take('"')) return false;
        const auto key = string_body();
        if (!key) return false;
        if constexpr (Send) {
          std::string k(*key);
          if (!reader->key(k)) return false;
        }
        skip_space();
        if (!take(':')) return false;
        skip_space();
        if (!value<Send>(reader)) return false;
        skip_space();
        if (take('}')) break;
        if (!take(',')) return false;
        skip_space();
      }
    }
    --depth_;
    if constexpr (Send) return reader->end_object();
    return true;
  }

  template <bool Send>
  bool array(Json::json_sax_t* reader) {
    if (++depth_ > max_depth_) return false;
    ++at_;
    if constexpr (Send) {
      if (!reader->start_array(static_cast<std::size_t>(-1))) return false;
    }
    skip_space();
    if (!take(']')) {
      for (;;) {
        if (!value<Send>(reader)) return false;
        skip_space();
        if (take(']')) break;
        if (!take(',')) return false;
        skip_space();
      }
    }
    --depth_;
    if constexpr (Send) return reader->end_array();
    return true;
  }

  std::string_view text_;
  std::size_t max_depth_;
  std::size_t at_ = 0;
  std::size_t depth_ = 0;
};

}  // namespace

// An indent of -1 gives one line; ensure_ascii false writes non-ASCII as raw UTF-8.
std::string compact(const Json& v) { return v.dump(-1, ' ', false, kReplace); }
std::string compact(const OrderedJson& v) { return v.dump(-1, ' ', false, kReplace); }
std::string pretty(const Json& v) { return v.dump(2, ' ', false, kReplace); }
std::string pretty(const OrderedJson& v) { return v.dump(2, ' ', false, kReplace); }

std::expected<void, std::string> parse_events(std::string_view text, Json::json_sax_t& reader,
                                              std::size_t max_depth) {
  // A UTF-8 byte-order mark is refused up front, before either reader sees the text.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("expected value at line 1 column 1 (byte-order mark)");
  Guard guard(reader, max_depth);
  // Only a full successful scan takes the quick path; its events still go through the guard, and a
  // stop by the guard or the reader ends with the guard's text.
  if (PlainReader plain(text, max_depth); plain.scan()) {
    if (!plain.send(guard)) return std::unexpected(guard.error());
    return {};
  }
  // Strict mode requires the input to end after the value; comments are errors.
  const bool ok = Json::sax_parse(text.begin(), text.end(), &guard, nlohmann::detail::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return std::unexpected(guard.error());
  // The reader takes a NUL byte for the end of the text; a NUL after the value is stray text all
  // the same (a NUL inside a value is refused by the reader itself).
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    const std::string_view before = text.substr(0, nul);
    const auto line = 1 + std::count(before.begin(), before.end(), '\n');
    const auto line_start = before.rfind('\n');
    const std::size_t column = nul - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    return std::unexpected(text::format(
        "parse error at line {}, column {}: syntax error while parsing value - unexpected NUL byte; expected end of input",
        line, column));
  }
  return {};
}

// Duplicates are recorded only when the whole text parsed.
std::expected<Document, std::string> parse_document(std::string_view text, std::size_t max_depth) {
  Document doc;
  DomBuilder builder(doc.value);
  if (auto parsed = parse_events(text, builder, max_depth); !parsed) return std::unexpected(parsed.error());
  doc.top_level_duplicates = builder.duplicates();
  return doc;
}

// Drops the duplicate record, so a repeated top-level key silently keeps its last value.
std::expected<Json, std::string> parse(std::string_view text, std::size_t max_depth) {
  auto doc = parse_document(text, max_depth);
  if (!doc) return std::unexpected(doc.error());
  return std::move(doc->value);
}

// compact() quotes and escapes strings, giving for example string "a". The default covers binary
// and any remaining kinds.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return text::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return text::format("integer `{}`", v.dump());
    case Json::value_t::number_float: return text::format("floating point `{}`", v.dump());
    case Json::value_t::string: return text::format("string {}", compact(v));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "bytes";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return text::format("invalid type: {}, expected {}", describe(v), expected);
}

std::string invalid_value(const Json& v, std::string_view expected) {
  return text::format("invalid value: {}, expected {}", describe(v), expected);
}

// A null or non-object input gives null, so value_at() can chain: any missing step leaves null to
// the end. With no keys, value_at() returns &v.
const Json* member(const Json* v, std::string_view key) {
  if (v == nullptr || !v->is_object()) return nullptr;
  auto it = v->find(std::string(key));
  return it == v->end() ? nullptr : &*it;
}

const Json* value_at(const Json& v, std::initializer_list<std::string_view> keys) {
  const Json* at = &v;
  for (auto key : keys) at = member(at, key);
  return at;
}

// A missing key and a non-string value both give nullopt.
std::optional<std::string> text_at(const Json& v, std::initializer_list<std::string_view> keys) {
  const Json* at = value_at(v, keys);
  if (at == nullptr || !at->is_string()) return std::nullopt;
  return at->get<std::string>();
}

// Parsed non-negative whole numbers are stored as unsigned, so for parsed text the integer branch
// sees only negatives: -1 gives "invalid value: integer `-1`, expected u64". Floats and every
// other kind give an invalid type.
std::expected<std::uint64_t, std::string> read_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<Json::number_unsigned_t>();
  if (v.is_number_integer()) return std::unexpected(invalid_value(v, "u64"));
  return std::unexpected(invalid_type(v, "u64"));
}

std::expected<std::uint32_t, std::string> read_u32(const Json& v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<Json::number_unsigned_t>();
    // 4294967296 is one past the u32 range and is refused as an invalid value, not as a wrong
    // type.
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(invalid_value(v, "u32"));
    return static_cast<std::uint32_t>(n);
  }
  if (v.is_number_integer()) return std::unexpected(invalid_value(v, "u32"));
  return std::unexpected(invalid_type(v, "u32"));
}

std::expected<std::string, std::string> read_string(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::expected<bool, std::string> read_bool(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

std::expected<std::vector<std::string>, std::string> read_string_list(const Json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto s = read_string(e);
    // The first bad element's error is returned as it is, without its index.
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

std::expected<void, std::string> read_record(const Json& v, std::string_view record_name,
                                             std::span<const RecordField> fields,
                                             std::span<const std::string> duplicates) {
  const std::string expected = text::format("struct {}", record_name);
  // The array form reads fields by position. Fewer elements leave the later fields unread. More
  // elements fail: 3 elements for 2 fields give "invalid length 3, expected struct X with 2
  // elements". Duplicates are not checked in this form.
  if (v.is_array()) {
    if (v.size() > fields.size()) {
      return std::unexpected(text::format("invalid length {}, expected {} with {} elements", v.size(),
                                          expected, fields.size()));
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (auto r = fields[i].read(v[i]); !r) return r;
    }
    return {};
  }
  if (!v.is_object()) return std::unexpected(invalid_type(v, expected));
  // Fields are handled in order and the first error ends the read. Keys that match no field are
  // ignored, and an absent field is skipped.
  for (const auto& f : fields) {
    for (const auto& d : duplicates) {
      if (d == f.key || (!f.alias.empty() && d == f.alias)) {
        return std::unexpected(text::format("duplicate field `{}`", d));
      }
    }
    auto main = v.find(std::string(f.key));
    auto alias = f.alias.empty() ? v.end() : v.find(std::string(f.alias));
    // The key and its alias both present count as a duplicate too, named by the key.
    if (main != v.end() && alias != v.end()) {
      return std::unexpected(text::format("duplicate field `{}`", f.key));
    }
    auto it = main != v.end() ? main : alias;
    if (it == v.end()) continue;
    if (auto r = f.read(*it); !r) return r;
  }
  return {};
}

}  // namespace qm::json
