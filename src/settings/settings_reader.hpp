#pragma once
// The strict reading layer under the settings records.
//
// nlohmann's parser keeps neither the position of a value nor a key given twice
// in one object, and the settings records need both: an error read from text
// says where it happened (" at line L column C"), and a record refuses a field
// it meets twice. So the settings text is parsed here into a `Node` tree that
// keeps every member, duplicates included, with its 1-based position. A parsed
// nlohmann value converts to a `Node` without positions, so the same record
// readers serve the file text, the repair pass and the settings patch.
//
// A reading error carries the JSON pointer of the value that failed, so the
// repair pass can reset exactly that part of the document.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace nimbra::settings_reader {

using Json = nlohmann::ordered_json;
using Pointer = Json::json_pointer;

struct Member;

struct Node {
  enum class Kind { Null, Bool, Int, Uint, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t integer = 0;     // Kind::Int (negative integers)
  uint64_t unsigned_ = 0;  // Kind::Uint
  double number = 0;       // Kind::Float
  std::string text;        // Kind::String
  std::vector<Node> items;
  std::vector<Member> members;          // in text order, duplicates kept
  size_t line = 0, column = 0;          // of the value's first character; 0 without a position
  size_t end_line = 0, end_column = 0;  // of an object's closing brace
};

struct Member {
  std::string key;
  size_t line = 0, column = 0;  // of the key's opening quote; 0 without a position
  Node value;
};

// One failure to read a record: the message (with the position when read from
// text) and where in the document it happened.
struct ReadError {
  std::string message;
  Pointer at;
};

template <class T>
using Read = std::expected<T, ReadError>;

// While one is alive on a thread, the readers of collections and records do
// not stop at the first value that fails: each failure is recorded here and
// reading goes on past it (the failing member, element or field is left out),
// so the repair pass finds every bad value of a file in one reading.
class CollectErrors {
 public:
  CollectErrors();
  ~CollectErrors();
  CollectErrors(const CollectErrors&) = delete;
  CollectErrors& operator=(const CollectErrors&) = delete;

  std::vector<ReadError> errors;  // in reading order

  // Records `e` with the collector of this thread; false when there is none
  // and the caller fails as usual.
  static bool take(ReadError& e);

 private:
  CollectErrors* previous_;
};

// Parses one standard JSON value surrounded by nothing but blanks, tabs and
// line breaks. The error message ends with " at line L column C".
std::expected<Node, std::string> parse(std::string_view text);

// Appends a member to the object `obj` without looking for an earlier one of
// that key (an ordered object looks a key up member by member): for callers
// that know the key is new, so that a map of many entries builds in one pass.
void append_member(Json& obj, std::string key, Json value);

// The value as a Node (no positions).
Node from_json(const Json& j);
// The Node as a value; of a key given twice the later value wins, at the
// place of the first.
Json to_json(const Node& n);

// serde-style description of a value in type errors: null, boolean `true`,
// integer `5`, floating point `1.5`, string "abc", sequence, map.
std::string describe(const Node& n);

// Errors with the position of `n` appended when it has one.
ReadError error_at(const Node& n, const Pointer& at, std::string message);
ReadError invalid_type(const Node& n, const Pointer& at, std::string_view expected);

// Scalars.
Read<std::string> read_string(const Node& n, const Pointer& at);
Read<bool> read_bool(const Node& n, const Pointer& at);
Read<uint32_t> read_u32(const Node& n, const Pointer& at);
Read<double> read_f64(const Node& n, const Pointer& at);
// null reads as none.
Read<std::optional<std::string>> read_opt_string(const Node& n, const Pointer& at);
Read<std::optional<double>> read_opt_f64(const Node& n, const Pointer& at);
Read<std::vector<std::string>> read_string_list(const Node& n, const Pointer& at);
// A map of string keys; a key given twice keeps the later value.
template <class T, class F>
Read<std::map<std::string, T>> read_map(const Node& n, const Pointer& at, F&& read_value) {
  if (n.kind != Node::Kind::Object) return std::unexpected(invalid_type(n, at, "a map"));
  std::map<std::string, T> out;
  for (const auto& m : n.members) {
    auto v = read_value(m.value, at / m.key);
    if (!v) {
      if (CollectErrors::take(v.error())) continue;
      return std::unexpected(std::move(v.error()));
    }
    out.insert_or_assign(m.key, std::move(*v));
  }
  return out;
}

// Walks the members of a record. `record` names it in the type error
// ("struct UiPreferences"); `known` lists its keys. For each member with a
// known key `on_field(key, value, pointer)` is called (returning Read<void>);
// a known key given twice fails with "duplicate field `{}`"; unknown members
// are skipped. Returns the set of known keys present, for the required-key
// checks that follow.
class RecordReader {
 public:
  RecordReader(const Node& n, const Pointer& at, std::string_view record) : n_(n), at_(at), record_(record) {}

  template <class F>
  Read<void> fields(std::initializer_list<std::string_view> known, F&& on_field) {
    if (n_.kind != Node::Kind::Object) {
      return std::unexpected(invalid_type(n_, at_, std::string("struct ") + std::string(record_)));
    }
    for (const auto& m : n_.members) {
      bool is_known = false;
      for (auto k : known) is_known = is_known || k == m.key;
      if (!is_known) continue;
      if (has(m.key)) {
        Node pos;
        pos.line = m.line;
        pos.column = m.column;
        auto dup = error_at(pos, at_ / m.key, "duplicate field `" + m.key + "`");
        if (CollectErrors::take(dup)) continue;
        return std::unexpected(std::move(dup));
      }
      seen_.push_back(m.key);
      if (auto r = on_field(std::string_view(m.key), m.value, at_ / m.key); !r && !CollectErrors::take(r.error()))
        return r;
    }
    return {};
  }

  bool has(std::string_view key) const {
    for (const auto& s : seen_)
      if (s == key) return true;
    return false;
  }

  // "missing field `{}`" at the record's closing brace, for the first key of
  // `required` (in that order) that was not present.
  Read<void> require(std::initializer_list<std::string_view> required) const;

 private:
  const Node& n_;
  Pointer at_;
  std::string_view record_;
  std::vector<std::string> seen_;
};

}  // namespace nimbra::settings_reader
