/*
 * Reads JSON text into a tree of nodes that remember where they stood, and turns nodes into typed
 * values with errors that name the place. The parser stops at the first syntax error and returns a
 * message with line and column. The typed readers work on a finished tree, whether parsed or built
 * from a `Json` value, and report a wrong type with the path they were given. Normally the first
 * such error is returned; while a `CollectErrors` object lives on the thread, bad list items and
 * missing fields are recorded there and reading goes on.
 */
#include "settings/settings_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

namespace nimbra::settings_reader {
namespace {

// Deep enough for any settings file, shallow enough that the recursion cannot
// exhaust the stack on hostile input.
constexpr int kMaxDepth = 128;

// Recursive descent over one text, good for a single `run`. `pos_` is the next unread byte, and a
// value method expects it on the value's first byte and leaves it just after the last. A method
// that returns false has already put its message into `error_`, so callers only pass the false
// upwards.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::expected<Node, std::string> run() {
    skip_blanks();
    Node n;
    if (!value(n, 0)) return std::unexpected(error_);
    skip_blanks();
    if (pos_ < s_.size()) return std::unexpected(fail_here("trailing characters"));
    return n;
  }

 private:
  // Line and column of byte `p` (1-based; the column counts bytes). Positions
  // are asked for in text order, so the count goes on from the last one asked
  // for instead of starting over: a large file reads in one pass.
  std::pair<size_t, size_t> where(size_t p) {
    p = std::min(p, s_.size());
    // An earlier byte than last time makes the count start again from the top, so calls out of
    // order still give right positions, only more slowly.
    if (p < at_) {
      at_ = 0;
      at_line_ = 1;
      at_col_ = 1;
    }
    for (; at_ < p; ++at_) {
      if (s_[at_] == '\n') {
        ++at_line_;
        at_col_ = 1;
      } else {
        ++at_col_;
      }
    }
    return {at_line_, at_col_};
  }

  std::string fail_at(size_t p, std::string_view what) {
    auto [l, c] = where(p);
    error_ = fmt::format("{} at line {} column {}", what, l, c);
    return error_;
  }
  std::string fail_here(std::string_view what) { return fail_at(pos_, what); }
  bool fail_eof(std::string_view what) {
    // Points at the last character, as there is none at the end.
    auto [l, c] = where(s_.empty() ? 0 : s_.size() - 1);
    if (s_.empty()) c = 0;
    error_ = fmt::format("{} at line {} column {}", what, l, c);
    return false;
  }

  void skip_blanks() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  void mark(Node& n, size_t p) {
    auto [l, c] = where(p);
    n.line = l;
    n.column = c;
  }

  bool value(Node& n, int depth) {
    if (pos_ >= s_.size()) return fail_eof("EOF while parsing a value");
    mark(n, pos_);
    char ch = s_[pos_];
    switch (ch) {
      case '{':
        return object(n, depth);
      case '[':
        return array(n, depth);
      case '"':
        n.kind = Node::Kind::String;
        return string(n.text);
      case 't':
        n.kind = Node::Kind::Bool;
        n.boolean = true;
        return literal("true");
      case 'f':
        n.kind = Node::Kind::Bool;
        n.boolean = false;
        return literal("false");
      case 'n':
        n.kind = Node::Kind::Null;
        return literal("null");
      default:
        if (ch == '-' || (ch >= '0' && ch <= '9')) return number(n);
        fail_here("expected value");
        return false;
    }
  }

  // Text that ends inside the word and a wrong letter give different messages: "tru" is an EOF
  // error, "trux" fails at the `x`. What follows the complete word is left to the caller, which
  // rejects "truex" when it looks for a comma, a bracket or the end.
  bool literal(std::string_view word) {
    for (char c : word) {
      if (pos_ >= s_.size()) return fail_eof("EOF while parsing a value");
      if (s_[pos_] != c) {
        fail_here("expected ident");
        return false;
      }
      ++pos_;
    }
    return true;
  }

  bool number(Node& n) {
    size_t start = pos_;
    bool negative = false;
    if (s_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
    if (!digit()) {
      if (pos_ >= s_.size()) return fail_eof("EOF while parsing a value");
      fail_here("invalid number");
      return false;
    }
    // A leading zero stands alone: "01" stops after the 0, and the 1 is then rejected by whoever
    // reads on.
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    bool is_float = false;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      is_float = true;
      ++pos_;
      if (!digit()) {
        if (pos_ >= s_.size()) return fail_eof("EOF while parsing a value");
        fail_here("invalid number");
        return false;
      }
      while (digit()) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      is_float = true;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digit()) {
        if (pos_ >= s_.size()) return fail_eof("EOF while parsing a value");
        fail_here("invalid number");
        return false;
      }
      while (digit()) ++pos_;
    }
    const char* b = s_.data() + start;
    const char* e = s_.data() + pos_;
    // Integers keep all 64 bits: a negative one becomes Int, another one Uint. "-0" is stored as
    // Uint 0, which leaves Int for values below zero, and 18446744073709551616, one above the
    // largest uint64_t, falls through to the floating-point branch.
    if (!is_float) {
      if (negative) {
        int64_t v = 0;
        if (std::from_chars(b, e, v).ec == std::errc()) {
          n.kind = v == 0 ? Node::Kind::Uint : Node::Kind::Int;
          n.integer = v;
          n.unsigned_ = 0;
          return true;
        }
      } else {
        uint64_t v = 0;
        if (std::from_chars(b, e, v).ec == std::errc()) {
          n.kind = Node::Kind::Uint;
          n.unsigned_ = v;
          return true;
        }
      }
      // Too large for 64 bits: read it as a floating-point number.
    }
    double d = 0;
    auto r = std::from_chars(b, e, d);
    if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) {
      fail_at(start, "invalid number");
      return false;
    }
    if (!std::isfinite(d)) {
      fail_at(start, "number out of range");
      return false;
    }
    n.kind = Node::Kind::Float;
    n.number = d;
    return true;
  }

  // Writes one code point as one to four bytes, the lead byte telling the length and each further
  // byte carrying six bits. U+20AC gives E2 82 AC. The caller has already joined surrogate pairs
  // and refused lone halves.
  static void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Builds the value digit by digit, so "00e9" goes 0, 0, 14, 233. Moves past four digits on
  // success and stays on the offending character otherwise, which is where the error points.
  bool hex4(uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= s_.size()) return fail_eof("EOF while parsing a string");
      char c = s_[pos_];
      uint32_t d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        fail_here("invalid escape");
        return false;
      }
      out = out * 16 + d;
      ++pos_;
    }
    return true;
  }

  // At the opening quote; leaves pos_ after the closing one.
  bool string(std::string& out) {
    ++pos_;
    for (;;) {
      if (pos_ >= s_.size()) return fail_eof("EOF while parsing a string");
      // Unsigned, because with a signed `char` the bytes of UTF-8 text above 0x7F would be
      // negative and be taken for control characters below.
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) {
        fail_here("control character (\\u0000-\\u001F) found while parsing a string");
        return false;
      }
      if (c != '\\') {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (pos_ >= s_.size()) return fail_eof("EOF while parsing a string");
      char e = s_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          // `pos_` is already past the `u`, so two back is the backslash. Surrogate errors point
          // there and not at the digits.
          size_t esc = pos_ - 2;
          uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) {
            fail_at(esc, "lone trailing surrogate in hex escape");
            return false;
          }
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
              fail_at(esc, "unexpected end of hex escape");
              return false;
            }
            pos_ += 2;
            uint32_t lo;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) {
              fail_at(esc, "lone leading surrogate in hex escape");
              return false;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          fail_at(pos_ - 1, "invalid escape");
          return false;
      }
    }
  }

  bool array(Node& n, int depth) {
    // The outermost value has depth 0, so 128 nested arrays or objects are accepted and the next
    // one is refused before the recursion goes further.
    if (depth >= kMaxDepth) {
      fail_here("recursion limit exceeded");
      return false;
    }
    n.kind = Node::Kind::Array;
    ++pos_;
    skip_blanks();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      Node item;
      if (!value(item, depth + 1)) return false;
      n.items.push_back(std::move(item));
      skip_blanks();
      if (pos_ >= s_.size()) return fail_eof("EOF while parsing a list");
      if (s_[pos_] == ',') {
        ++pos_;
        skip_blanks();
        // Caught here for a message of its own; `value` would only say that it expected a value.
        // If the text ends after the comma, `value` reports that.
        if (pos_ < s_.size() && s_[pos_] == ']') {
          fail_here("trailing comma");
          return false;
        }
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      fail_here("expected `,` or `]`");
      return false;
    }
  }

  // Members are kept in text order, and a repeated key is kept as a further member with its own
  // position; `to_json` decides later which value counts.
  bool object(Node& n, int depth) {
    if (depth >= kMaxDepth) {
      fail_here("recursion limit exceeded");
      return false;
    }
    n.kind = Node::Kind::Object;
    ++pos_;
    skip_blanks();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      mark_end(n);
      ++pos_;
      return true;
    }
    for (;;) {
      if (pos_ >= s_.size()) return fail_eof("EOF while parsing an object");
      if (s_[pos_] != '"') {
        fail_here("key must be a string");
        return false;
      }
      Member m;
      auto [l, c] = where(pos_);
      m.line = l;
      m.column = c;
      if (!string(m.key)) return false;
      skip_blanks();
      if (pos_ >= s_.size()) return fail_eof("EOF while parsing an object");
      if (s_[pos_] != ':') {
        fail_here("expected `:`");
        return false;
      }
      ++pos_;
      skip_blanks();
      if (!value(m.value, depth + 1)) return false;
      n.members.push_back(std::move(m));
      skip_blanks();
      if (pos_ >= s_.size()) return fail_eof("EOF while parsing an object");
      if (s_[pos_] == ',') {
        ++pos_;
        skip_blanks();
        if (pos_ < s_.size() && s_[pos_] == '}') {
          fail_here("trailing comma");
          return false;
        }
        continue;
      }
      if (s_[pos_] == '}') {
        mark_end(n);
        ++pos_;
        return true;
      }
      fail_here("expected `,` or `}`");
      return false;
    }
  }

  // Runs while `pos_` is still on the closing brace. `require` reports missing fields at this
  // place, since an absent field has none of its own.
  void mark_end(Node& n) {
    auto [l, c] = where(pos_);
    n.end_line = l;
    n.end_column = c;
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::string error_;
  size_t at_ = 0, at_line_ = 1, at_col_ = 1;  // the last position counted by `where`
};

// Goes through the JSON writer so that a whole number keeps its fraction: 1.0 shows as `1.0` in a
// message and cannot be taken for an integer.
std::string fmt_float(double d) {
  Json j = d;
  return j.dump();
}

}  // namespace

namespace {
// The innermost living collector of this thread, or null when errors are to be returned.
thread_local CollectErrors* collector = nullptr;
}  // namespace

// Collectors nest by remembering the one they replace, so they have to be destroyed in reverse
// order and on the thread that made them; otherwise the wrong pointer would be restored.
CollectErrors::CollectErrors() : previous_(std::exchange(collector, this)) {}
CollectErrors::~CollectErrors() { collector = previous_; }

// Moves from `e` only when it returns true. On false the error is untouched, and callers rely on
// that when they return it themselves.
bool CollectErrors::take(ReadError& e) {
  if (!collector) return false;
  collector->errors.push_back(std::move(e));
  return true;
}

std::expected<Node, std::string> parse(std::string_view text) { return Parser(text).run(); }

// Appends without looking for the key, so the caller has to know that it is new. `obj` must be an
// object already, as `get_ref` throws for another type.
void append_member(Json& obj, std::string key, Json value) {
  obj.get_ref<Json::object_t&>().push_back({std::move(key), std::move(value)});
}

Node from_json(const Json& j) {
  Node n;
  switch (j.type()) {
    case Json::value_t::null:
      n.kind = Node::Kind::Null;
      break;
    case Json::value_t::boolean:
      n.kind = Node::Kind::Bool;
      n.boolean = j.get<bool>();
      break;
    case Json::value_t::number_integer:
      n.kind = Node::Kind::Int;
      n.integer = j.get<int64_t>();
      // Brings a signed value of zero or more into the parser's form, where Int means negative;
      // `read_u32` depends on that.
      if (n.integer >= 0) {
        n.kind = Node::Kind::Uint;
        n.unsigned_ = static_cast<uint64_t>(n.integer);
      }
      break;
    case Json::value_t::number_unsigned:
      n.kind = Node::Kind::Uint;
      n.unsigned_ = j.get<uint64_t>();
      break;
    case Json::value_t::number_float:
      n.kind = Node::Kind::Float;
      n.number = j.get<double>();
      break;
    case Json::value_t::string:
      n.kind = Node::Kind::String;
      n.text = j.get<std::string>();
      break;
    case Json::value_t::array:
      n.kind = Node::Kind::Array;
      for (const auto& item : j) n.items.push_back(from_json(item));
      break;
    case Json::value_t::object:
      n.kind = Node::Kind::Object;
      for (const auto& [k, v] : j.items()) n.members.push_back(Member{k, 0, 0, from_json(v)});
      break;
    default:
      n.kind = Node::Kind::Null;
      break;
  }
  return n;
}

Json to_json(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null:
      return nullptr;
    case Node::Kind::Bool:
      return n.boolean;
    case Node::Kind::Int:
      return n.integer;
    case Node::Kind::Uint:
      return n.unsigned_;
    case Node::Kind::Float:
      return n.number;
    case Node::Kind::String:
      return n.text;
    case Node::Kind::Array: {
      Json a = Json::array();
      for (const auto& item : n.items) a.push_back(to_json(item));
      return a;
    }
    case Node::Kind::Object: {
      Json o = Json::object();
      // The keys are views into `n.members`, which does not change here. A repeated key overwrites
      // the value in its first place: {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}. The map saves
      // searching the members again for each key.
      std::unordered_map<std::string_view, size_t> at;  // key -> index of its member in `o`
      at.reserve(n.members.size());
      auto& members = o.get_ref<Json::object_t&>();
      for (const auto& m : n.members) {
        if (auto [it, fresh] = at.try_emplace(m.key, members.size()); !fresh) {
          (members.begin() + static_cast<std::ptrdiff_t>(it->second))->second = to_json(m.value);
        } else {
          append_member(o, m.key, to_json(m.value));
        }
      }
      return o;
    }
  }
  return nullptr;
}

std::string describe(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null:
      return "null";
    case Node::Kind::Bool:
      return n.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Kind::Int:
      return fmt::format("integer `{}`", n.integer);
    case Node::Kind::Uint:
      return fmt::format("integer `{}`", n.unsigned_);
    case Node::Kind::Float:
      return fmt::format("floating point `{}`", fmt_float(n.number));
    case Node::Kind::String:
      return fmt::format("string {}", Json(n.text).dump());
    case Node::Kind::Array:
      return "sequence";
    case Node::Kind::Object:
      return "map";
  }
  return "value";
}

ReadError error_at(const Node& n, const Pointer& at, std::string message) {
  if (n.line != 0) message += fmt::format(" at line {} column {}", n.line, n.column);
  return ReadError{std::move(message), at};
}

ReadError invalid_type(const Node& n, const Pointer& at, std::string_view expected) {
  return error_at(n, at, fmt::format("invalid type: {}, expected {}", describe(n), expected));
}

Read<std::string> read_string(const Node& n, const Pointer& at) {
  if (n.kind != Node::Kind::String) return std::unexpected(invalid_type(n, at, "a string"));
  return n.text;
}

Read<bool> read_bool(const Node& n, const Pointer& at) {
  if (n.kind != Node::Kind::Bool) return std::unexpected(invalid_type(n, at, "a boolean"));
  return n.boolean;
}

Read<uint32_t> read_u32(const Node& n, const Pointer& at) {
  // Int holds only negative numbers, so this is an integer out of range and gets "invalid value".
  // A float such as 3.0 is refused as a wrong type, and 4294967296 is one too large.
  if (n.kind == Node::Kind::Int) {
    return std::unexpected(error_at(n, at, fmt::format("invalid value: {}, expected u32", describe(n))));
  }
  if (n.kind != Node::Kind::Uint) return std::unexpected(invalid_type(n, at, "u32"));
  if (n.unsigned_ > 0xFFFFFFFFull) {
    return std::unexpected(error_at(n, at, fmt::format("invalid value: {}, expected u32", describe(n))));
  }
  return static_cast<uint32_t>(n.unsigned_);
}

Read<double> read_f64(const Node& n, const Pointer& at) {
  switch (n.kind) {
    case Node::Kind::Float:
      return n.number;
    // Integers are accepted too, so a setting written as 2 reads like 2.0. Beyond 2^53 the
    // conversion may round.
    case Node::Kind::Uint:
      return static_cast<double>(n.unsigned_);
    case Node::Kind::Int:
      return static_cast<double>(n.integer);
    default:
      return std::unexpected(invalid_type(n, at, "f64"));
  }
}

Read<std::optional<std::string>> read_opt_string(const Node& n, const Pointer& at) {
  if (n.kind == Node::Kind::Null) return std::optional<std::string>();
  auto s = read_string(n, at);
  if (!s) return std::unexpected(std::move(s.error()));
  return std::optional<std::string>(std::move(*s));
}

Read<std::optional<double>> read_opt_f64(const Node& n, const Pointer& at) {
  if (n.kind == Node::Kind::Null) return std::optional<double>();
  auto d = read_f64(n, at);
  if (!d) return std::unexpected(std::move(d.error()));
  return std::optional<double>(*d);
}

Read<std::vector<std::string>> read_string_list(const Node& n, const Pointer& at) {
  if (n.kind != Node::Kind::Array) return std::unexpected(invalid_type(n, at, "a sequence"));
  std::vector<std::string> out;
  for (size_t i = 0; i < n.items.size(); ++i) {
    auto s = read_string(n.items[i], at / i);
    if (!s) {
      // With a collector, a bad item is recorded and dropped, so ["a", 1, "b"] gives "a" and "b"
      // and an error for index 1. The result can then be shorter than the list.
      if (CollectErrors::take(s.error())) continue;
      return std::unexpected(std::move(s.error()));
    }
    out.push_back(std::move(*s));
  }
  return out;
}

Read<void> RecordReader::require(std::initializer_list<std::string_view> required) const {
  for (auto k : required) {
    if (!has(k)) {
      Node pos;
      pos.line = n_.end_line;
      pos.column = n_.end_column;
      auto missing = error_at(pos, at_, fmt::format("missing field `{}`", k));
      // With a collector, the loop goes on to report the other missing fields and the call still
      // succeeds, so success alone does not prove that the fields are there.
      if (CollectErrors::take(missing)) continue;
      return std::unexpected(std::move(missing));
    }
  }
  return {};
}

}  // namespace nimbra::settings_reader
