#pragma once
// Strict reading of JSON texts that come from outside (a service's replies,
// files of the program's own that another program may have changed): one
// value and nothing after it but blanks, and no object that names a key
// twice. nlohmann's own parser keeps the last of two equal keys, so the text
// is read through its SAX interface.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nb_core::strict_json {

using Json = nlohmann::ordered_json;

// The value of `text`, or a description of its fault.
std::expected<Json, std::string> parse_strict(std::string_view text);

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
