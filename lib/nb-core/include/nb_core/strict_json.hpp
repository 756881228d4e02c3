#pragma once
// The one way the program reads JSON text that comes from outside (a
// service's replies, a child's output, files of the program's own that
// another program may have changed): one value and nothing after it but
// blanks, nested at most kMaxDepth containers deep (or the depth a caller
// names), and a rule for an object that names a key twice. The text is read through nlohmann's SAX interface,
// so a text nested too deep is refused before any of its value is built: a
// deep value would exhaust the stack when it is copied or compared.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nb_core::strict_json {

using Json = nlohmann::ordered_json;

// Deeper than any record the program writes or any service sends.
inline constexpr std::size_t kMaxDepth = 128;

// Where a repeated key stood: the object keys from the top down to it, an
// array element standing as its index in decimal text, the repeated key last.
using KeyPath = std::vector<std::string>;

struct Options {
  // False: the later of two equal keys wins, in the place of the first (as
  // nlohmann's own parser reads it). True: a repeated key is a fault.
  bool refuse_repeats = true;
  // When given, repeated keys are recorded here (the first `repeats_kept`
  // of them, so a text of many repeats costs no more than its value) and the
  // later value wins, whatever `refuse_repeats` says.
  std::vector<KeyPath>* repeats = nullptr;
  std::size_t repeats_kept = SIZE_MAX;
  // The deepest nesting read; a container beyond it ends the parse.
  std::size_t max_depth = kMaxDepth;
};

enum class FaultKind { NotJson, TooDeep, RepeatedKey };

struct Fault {
  FaultKind kind;
  // nlohmann's message without its bracketed tag, "duplicate key '{}'", or
  // "nested deeper than {max_depth} levels".
  std::string message;
};

// The value of `text`, or its fault.
template <class J>
std::expected<J, Fault> parse_checked(std::string_view text, Options options = {});
extern template std::expected<nlohmann::ordered_json, Fault> parse_checked(std::string_view, Options);
extern template std::expected<nlohmann::json, Fault> parse_checked(std::string_view, Options);

// The value of `text`, or the message of its fault.
template <class J>
std::expected<J, std::string> parse_as(std::string_view text, Options options = {}) {
  auto parsed = parse_checked<J>(text, options);
  if (!parsed) return std::unexpected(std::move(parsed.error().message));
  return std::move(*parsed);
}

inline std::expected<Json, std::string> parse_strict(std::string_view text, Options options = {}) {
  return parse_as<Json>(text, options);
}

// Typed members of a record read by the rules every record here shares: a
// missing required member or a value of the wrong type is a fault.
class Fields {
 public:
  explicit Fields(const Json& object) : object_(object) {}
  std::expected<std::string, std::string> text(const char* key) const;
  // A string or null; absent gives none.
  std::expected<std::optional<std::string>, std::string> optional_text(const char* key) const;
  std::expected<bool, std::string> boolean(const char* key) const;
  // A JSON integer from 0 to 255; absent gives `fallback`.
  std::expected<uint8_t, std::string> small_int(const char* key, uint8_t fallback) const;
  bool has(const char* key) const { return object_.contains(key); }

 private:
  const Json& object_;
};

}  // namespace nb_core::strict_json
