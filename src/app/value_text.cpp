#include "app/value_text.hpp"

#include <fmt/format.h>

namespace nimbra::commands {
namespace {

// Appends the JSON text of `v` to `out` until `out` holds more than `limit`
// bytes. Every level of nesting writes a bracket first, so the recursion ends
// within `limit` levels however deep `v` is.
void write_prefix(const nlohmann::ordered_json& v, std::string& out, size_t limit) {
  if (out.size() > limit) return;
  if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (out.size() > limit) return;
      if (!first) out += ',';
      first = false;
      write_prefix(e, out, limit);
    }
    out += ']';
  } else if (v.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : v.items()) {
      if (out.size() > limit) return;
      if (!first) out += ',';
      first = false;
      out += nlohmann::ordered_json(k).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
      out += ':';
      write_prefix(e, out, limit);
    }
    out += '}';
  } else if (v.is_string() && v.get_ref<const std::string&>().size() > limit) {
    // Only the start of a long text is needed.
    const auto& text = v.get_ref<const std::string&>();
    out += nlohmann::ordered_json(text.substr(0, limit + 1))
               .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } else {
    out += v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
}

// Cuts `s` to `limit` bytes without splitting a UTF-8 sequence.
void cut_utf8(std::string& s, size_t limit) {
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
}

std::string type_name(const nlohmann::ordered_json& v) {
  using value_t = nlohmann::ordered_json::value_t;
  switch (v.type()) {
    case value_t::null:
      return "null";
    case value_t::boolean:
      return "a boolean";
    case value_t::string:
      return "a string";
    case value_t::array:
      return "a sequence";
    case value_t::object:
      return "a map";
    default:
      return "a number";
  }
}

}  // namespace

std::string invalid_type_message(const nlohmann::ordered_json& v, std::string_view expected) {
  return fmt::format("invalid type: {} {}, expected {}", type_name(v), describe_value(v), expected);
}

std::string describe_value(const nlohmann::ordered_json& v) {
  std::string out;
  write_prefix(v, out, kValuePrefixBytes);
  if (out.size() > kValuePrefixBytes) {
    cut_utf8(out, kValuePrefixBytes);
    out += "\u2026";
  }
  return out;
}

}  // namespace nimbra::commands
