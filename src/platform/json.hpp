// JSON conventions: strict reading of documents and typed records, and the exact compact and
// pretty output forms. Dynamic values keep their object keys in byte order; typed records are
// written field by field in declared order through OrderedJson.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qm::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline constexpr std::size_t kDefaultMaxDepth = 256;

// Compact form: no blank anywhere outside texts. Pretty form: two-space indent, no final line feed.
// Texts are written as raw UTF-8 with the minimal escapes; invalid UTF-8 becomes U+FFFD.
std::string compact(const Json& v);
std::string compact(const OrderedJson& v);
std::string pretty(const Json& v);
std::string pretty(const OrderedJson& v);

struct Document {
  Json value;
  // Keys that the top-level object gave more than once (the value holds the last one).
  std::vector<std::string> top_level_duplicates;
};

// Parses exactly one JSON value (JSON white space around it allowed). Rejects a byte-order mark,
// ill-formed UTF-8, trailing text and nesting deeper than `max_depth`.
std::expected<Document, std::string> parse_document(std::string_view text,
                                                    std::size_t max_depth = kDefaultMaxDepth);
// The same, for when repeated keys do not matter (the last one wins).
std::expected<Json, std::string> parse(std::string_view text,
                                       std::size_t max_depth = kDefaultMaxDepth);
// Parses with the same rules and error texts, handing the reader the document's events in text
// order instead of building a value: for a large document of which little is needed. The reader
// returns true from every event; its parse_error is never called.
std::expected<void, std::string> parse_events(std::string_view text, Json::json_sax_t& reader,
                                              std::size_t max_depth = kDefaultMaxDepth);

// How a value is named in rejection texts: `null`, `boolean `true``, `integer `-1``,
// `floating point `4096.0``, `string "x"`, `sequence`, `map`.
std::string describe(const Json& v);
// "invalid type: {}, expected {}" and "invalid value: {}, expected {}".
std::string invalid_type(const Json& v, std::string_view expected);
std::string invalid_value(const Json& v, std::string_view expected);

// Looking keys up in JSON from outside: a missing key, or a step through something that is not an
// object, gives nothing.
const Json* member(const Json* v, std::string_view key);
inline const Json* member(const Json& v, std::string_view key) { return member(&v, key); }
// The value at a chain of keys, or nothing.
const Json* value_at(const Json& v, std::initializer_list<std::string_view> keys);
// The text at a chain of keys; nothing when a step is missing or the value is not a text.
std::optional<std::string> text_at(const Json& v, std::initializer_list<std::string_view> keys);

// Typed scalar reading: exact kinds only (no null, no text for numbers, no fractions).
std::expected<std::uint64_t, std::string> read_u64(const Json& v);
std::expected<std::uint32_t, std::string> read_u32(const Json& v);
std::expected<std::string, std::string> read_string(const Json& v);
std::expected<bool, std::string> read_bool(const Json& v);
std::expected<std::vector<std::string>, std::string> read_string_list(const Json& v);

struct RecordField {
  std::string_view key;
  std::string_view alias;  // a second accepted name, or empty
  std::function<std::expected<void, std::string>(const Json&)> read;
};

// Reads a typed record from an object (by key; unknown keys skipped, missing ones left alone) or
// from an array (fields in declared order; fewer elements leave the rest alone, more are
// rejected). A field given twice (by key twice, or by key and alias) rejects the record.
std::expected<void, std::string> read_record(const Json& v, std::string_view record_name,
                                             std::span<const RecordField> fields,
                                             std::span<const std::string> duplicates = {});

// One field of a record's JSON form: its key, the member that holds it and, for records that are
// read as well as written, how its value is read. A record declares its fields once, in a constant
// table in key order, and both directions go through that table:
//   constexpr auto kFields = std::to_array<json::Field<R>>({json::field<&R::size_kb>("sizeKb"), ...});
template <typename Record>
struct Field {
  std::string_view key;
  std::string_view alias;  // a second name accepted when reading, or empty
  OrderedJson (*write)(const Record&);
  std::expected<void, std::string> (*read)(const Json&, Record&);  // null: the field is never read
};

namespace detail {
template <typename Member>
struct MemberOf;
template <typename Record, typename T>
struct MemberOf<T Record::*> {
  using record = Record;
};
template <auto Member>
using RecordOf = typename MemberOf<decltype(Member)>::record;
}  // namespace detail

// A field written from `Member` as its JSON value and never read.
template <auto Member>
constexpr Field<detail::RecordOf<Member>> field(std::string_view key) {
  using Record = detail::RecordOf<Member>;
  return {key, {}, [](const Record& r) { return OrderedJson(r.*Member); }, nullptr};
}

// A field written from `Member` and read into it by `Reader` (read_u64, read_string and the like).
template <auto Member, auto Reader>
constexpr Field<detail::RecordOf<Member>> field(std::string_view key, std::string_view alias = {}) {
  using Record = detail::RecordOf<Member>;
  Field<Record> f = field<Member>(key);
  f.alias = alias;
  f.read = [](const Json& v, Record& r) -> std::expected<void, std::string> {
    auto value = Reader(v);
    if (!value) return std::unexpected(std::move(value.error()));
    r.*Member = std::move(*value);
    return {};
  };
  return f;
}

// The record as a JSON object with the fields' keys in table order.
template <typename Record>
OrderedJson write_record(const Record& r, std::type_identity_t<std::span<const Field<Record>>> fields) {
  OrderedJson o = OrderedJson::object();
  for (const auto& f : fields) o[std::string(f.key)] = f.write(r);
  return o;
}

// The records as a JSON array of such objects.
template <typename Record>
OrderedJson write_records(const std::vector<Record>& list,
                          std::type_identity_t<std::span<const Field<Record>>> fields) {
  OrderedJson a = OrderedJson::array();
  for (const auto& r : list) a.push_back(write_record(r, fields));
  return a;
}

// Reads the fields of the table into `out` by the rules of read_record above; fields that are not
// given keep the values `out` has. Every field of the table has a reader.
template <typename Record>
std::expected<void, std::string> read_record(const Json& v, std::string_view record_name, Record& out,
                                             std::type_identity_t<std::span<const Field<Record>>> fields,
                                             std::span<const std::string> duplicates = {}) {
  std::vector<RecordField> bound;
  bound.reserve(fields.size());
  for (const auto& f : fields) {
    bound.push_back(RecordField{f.key, f.alias, [&f, &out](const Json& value) { return f.read(value, out); }});
  }
  return read_record(v, record_name, bound, duplicates);
}

}  // namespace qm::json
