#include "nb_core/strict_json.hpp"

#include <vector>

#include <fmt/format.h>

namespace nb_core::strict_json {
namespace {

// Builds the value while refusing a key given twice in one object.
class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(number_integer_t v) { return put(v); }
  bool number_unsigned(number_unsigned_t v) { return put(v); }
  bool number_float(number_float_t v, const string_t&) { return put(v); }
  bool string(string_t& v) { return put(v); }
  bool binary(binary_t&) { return fault("binary values are not JSON text"); }
  bool start_object(std::size_t) {
    Json* v = place(Json::object());
    stack_.push_back(v);
    return v != nullptr;
  }
  bool key(string_t& k) {
    if (stack_.back()->contains(k)) return fault(fmt::format("duplicate key '{}'", k));
    key_ = k;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Json* v = place(Json::array());
    stack_.push_back(v);
    return v != nullptr;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) { return fault(e.what()); }

  Json root;
  std::string error;

 private:
  bool fault(std::string why) {
    if (error.empty()) error = std::move(why);
    return false;
  }
  Json* place(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    return &(parent[key_] = std::move(v));
  }
  bool put(Json v) { return place(std::move(v)) != nullptr; }

  std::vector<Json*> stack_;
  std::string key_;
};

}  // namespace

std::expected<Json, std::string> parse_strict(std::string_view text) {
  StrictBuilder b;
  const bool ok = Json::sax_parse(text, &b, Json::input_format_t::json, true);
  if (!ok) return std::unexpected(b.error.empty() ? std::string("not JSON") : b.error);
  return std::move(b.root);
}

std::expected<std::string, std::string> Fields::text(const char* key) const {
  auto it = object_.find(key);
  if (it == object_.end()) return std::unexpected(fmt::format("missing key '{}'", key));
  if (!it->is_string()) return std::unexpected(fmt::format("key '{}' is not a string", key));
  return it->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> Fields::optional_text(const char* key) const {
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::unexpected(fmt::format("key '{}' is not a string or null", key));
  return std::optional<std::string>(it->get<std::string>());
}

std::expected<bool, std::string> Fields::boolean(const char* key) const {
  auto it = object_.find(key);
  if (it == object_.end()) return std::unexpected(fmt::format("missing key '{}'", key));
  if (!it->is_boolean()) return std::unexpected(fmt::format("key '{}' is not a boolean", key));
  return it->get<bool>();
}

std::expected<uint8_t, std::string> Fields::small_int(const char* key, uint8_t fallback) const {
  auto it = object_.find(key);
  if (it == object_.end()) return fallback;
  if (it->is_number_unsigned() && it->get<uint64_t>() <= 255) return static_cast<uint8_t>(it->get<uint64_t>());
  if (it->is_number_integer() && !it->is_number_unsigned())
    return std::unexpected(fmt::format("key '{}' is out of 0 to 255", key));
  if (it->is_number_unsigned()) return std::unexpected(fmt::format("key '{}' is out of 0 to 255", key));
  return std::unexpected(fmt::format("key '{}' is not an integer", key));
}

}  // namespace nb_core::strict_json
